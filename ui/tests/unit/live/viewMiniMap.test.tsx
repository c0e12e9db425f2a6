import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ViewMiniMap } from "../../../src/Components/live/ViewMiniMap";
import type { ViewPreset } from "../../../src/hooks/useViewPresets";
import type { Camera } from "../../../src/lib/signaling/cameraLinks";
import { camera, cameraMap, portrait } from "./cameraFixtures";

afterEach(cleanup);

const THUMBNAIL_WIDTH = (40 * 1920) / 1080;

const presets: ViewPreset[] = [
  { id: "view1", label: "Camera 1 Only", keyBinding: "1", layout: "single", cameras: ["a"] },
  { id: "view2", label: "Camera 2 Only", keyBinding: "2", layout: "single", cameras: ["b"] },
  {
    id: "view3",
    label: "Both Cameras",
    keyBinding: "3",
    layout: "sideBySide",
    cameras: ["a", "b"],
  },
];

function show(
  cameras: ReadonlyMap<string, Camera>,
  options: { swapped?: boolean; activeViewId?: string; views?: ViewPreset[] } = {},
) {
  const onViewSelect = vi.fn();
  render(
    <ViewMiniMap
      views={options.views ?? presets}
      activeViewId={options.activeViewId ?? "view1"}
      onViewSelect={onViewSelect}
      cameras={cameras}
      canvasWidth={1920}
      canvasHeight={1080}
      swapped={options.swapped}
    />,
  );
  return onViewSelect;
}

/** The camera boxes of one thumbnail, left to right as drawn, in thumbnail pixels. */
function boxes(title: string) {
  return within(screen.getByTitle(title))
    .getAllByTestId("minimap-camera")
    .map((box) => ({
      text: box.textContent,
      left: (parseFloat(box.style.left) / 100) * THUMBNAIL_WIDTH,
      top: (parseFloat(box.style.top) / 100) * 40,
      width: (parseFloat(box.style.width) / 100) * THUMBNAIL_WIDTH,
      height: (parseFloat(box.style.height) / 100) * 40,
    }))
    .sort((a, b) => a.left - b.left);
}

function expectBoxes(drawn: ReturnType<typeof boxes>, want: ReturnType<typeof boxes>) {
  expect(drawn.map(({ text }) => text)).toEqual(want.map(({ text }) => text));
  drawn.forEach((box, index) => {
    for (const key of ["left", "top", "width", "height"] as const) {
      expect(box[key], `${key} of box ${index}`).toBeCloseTo(want[index]![key], 6);
    }
  });
}

describe("thumbnails", () => {
  it("draws one button per preset, 40 high and as wide as the canvas shape, and selects", () => {
    const onViewSelect = show(cameraMap(camera("a", 1), camera("b", 2)));
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((button) => button.title)).toEqual([
      "Camera 1 Only (Press 1)",
      "Camera 2 Only (Press 2)",
      "Both Cameras (Press 3)",
    ]);
    for (const button of buttons) {
      expect(parseFloat(button.style.width)).toBeCloseTo(71.1, 1);
      expect(button.style.height).toBe("40px");
    }
    fireEvent.click(screen.getByTitle("Both Cameras (Press 3)"));
    expect(onViewSelect).toHaveBeenCalledWith("view3");
    const keys = screen.getAllByText(/^[123]$/, { selector: "kbd" });
    expect(keys.map((kbd) => kbd.textContent)).toEqual(["1", "2", "3"]);
  });

  it("fits a sized single camera whole and centred", () => {
    show(cameraMap(camera("a", 1, portrait), camera("b", 2, { width: 1600, height: 800 })));
    expectBoxes(boxes("Camera 1 Only (Press 1)"), [
      { text: "1", left: (THUMBNAIL_WIDTH - 22.5) / 2, top: 0, width: 22.5, height: 40 },
    ]);
    const height = THUMBNAIL_WIDTH / 2;
    expectBoxes(boxes("Camera 2 Only (Press 2)"), [
      { text: "2", left: 0, top: (40 - height) / 2, width: THUMBNAIL_WIDTH, height },
    ]);
  });

  it.each([
    {
      name: "without sizes: full boxes and halves",
      cameras: cameraMap(camera("a", 1), camera("b", 2)),
    },
    { name: "without records: numbered 1 and 2", cameras: cameraMap() },
  ])("$name", ({ cameras }) => {
    show(cameras);
    const half = THUMBNAIL_WIDTH / 2;
    expectBoxes(boxes("Camera 1 Only (Press 1)"), [
      { text: "1", left: 0, top: 0, width: THUMBNAIL_WIDTH, height: 40 },
    ]);
    expectBoxes(boxes("Both Cameras (Press 3)"), [
      { text: "1", left: 0, top: 0, width: half, height: 40 },
      { text: "2", left: half, top: 0, width: half, height: 40 },
    ]);
  });

  it("leaves a 1-pixel gap between two portrait cameras", () => {
    show(cameraMap(camera("a", 1, portrait), camera("b", 2, portrait)));
    const [left, right] = boxes("Both Cameras (Press 3)");
    expect(right!.left - (left!.left + left!.width)).toBeCloseTo(1, 6);
    expect([left?.text, right?.text]).toEqual(["1", "2"]);
  });

  it("draws any other layout as one box", () => {
    const grid = { ...presets[0]!, layout: "grid" } as unknown as ViewPreset;
    show(cameraMap(camera("a", 7)), { views: [grid] });
    expect(boxes("Camera 1 Only (Press 1)").map(({ text }) => text)).toEqual(["1"]);
  });
});

describe("while swapped", () => {
  it.each([
    { swapped: false, order: ["1", "2"] },
    { swapped: true, order: ["2", "1"] },
  ])("swapped $swapped shows both cameras as $order", ({ swapped, order }) => {
    show(cameraMap(camera("a", 1, portrait), camera("b", 2, portrait)), {
      swapped,
      activeViewId: "view3",
    });
    expect(boxes("Both Cameras (Press 3)").map(({ text }) => text)).toEqual(order);
    expect(boxes("Camera 1 Only (Press 1)").map(({ text }) => text)).toEqual(["1"]);
  });
});
