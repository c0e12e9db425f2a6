import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CameraSwapButton } from "../../../src/Components/live/CameraSwapButton";
import { useCameraSwap, type CameraSwapOptions } from "../../../src/hooks/useCameraSwap";
import type { Camera } from "../../../src/lib/signaling/cameraLinks";
import { STORAGE_KEYS } from "../../../src/lib/storage";
import { camera, cameraMap, landscape, portrait, square } from "./cameraFixtures";

function mount(options: CameraSwapOptions) {
  return renderHook((props: CameraSwapOptions) => useCameraSwap(props), { initialProps: options });
}

const nextFrame = () => act(() => vi.advanceTimersToNextFrame());

const pairOf = (first: Partial<Camera>, second: Partial<Camera>) =>
  cameraMap(camera("a", 1, first), camera("b", 2, second));

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"],
  });
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

describe("effective cameras", () => {
  // stored flag, active layout, cameras to show, effective cameras, swap in effect
  it.each([
    ["true", "sideBySide", ["a", "b"], ["b", "a"], true],
    ["false", "sideBySide", ["a", "b"], ["a", "b"], false],
    [null, "sideBySide", ["a", "b"], ["a", "b"], false],
    ["true", "single", ["a"], ["a"], false],
    ["true", "auto", ["a", "b"], ["a", "b"], false],
    ["true", "sideBySide", ["a"], ["a"], false],
  ] as const)("flag %s, %s of %j: %j", (stored, layout, show, effective, inEffect) => {
    if (stored !== null) localStorage.setItem(STORAGE_KEYS.CAMERA_SWAPPED, stored);
    const cameras = pairOf({}, {});
    const { result } = mount({ activeLayout: layout, camerasToShow: show, cameras });
    expect(result.current.effectiveCameras).toEqual(effective);
    expect(result.current.swapInEffect).toBe(inEffect);
  });

  it("keeps the same array while the order stays the same", () => {
    const cameras = pairOf({}, {});
    const hook = mount({ activeLayout: "sideBySide", camerasToShow: ["a", "b"], cameras });
    const before = hook.result.current.effectiveCameras;
    hook.rerender({
      activeLayout: "sideBySide",
      camerasToShow: ["a", "b"],
      cameras: pairOf({}, {}),
    });
    expect(hook.result.current.effectiveCameras).toBe(before);
    act(() => hook.result.current.toggleSwap());
    expect(hook.result.current.effectiveCameras).toEqual(["b", "a"]);
  });
});

describe("toggling", () => {
  it("flips the flag and stores it each time", () => {
    const { result } = mount({
      activeLayout: "single",
      camerasToShow: ["a"],
      cameras: pairOf({}, {}),
    });
    expect(localStorage.getItem(STORAGE_KEYS.CAMERA_SWAPPED)).toBeNull();
    act(() => result.current.toggleSwap());
    expect(result.current.swapped).toBe(true);
    expect(localStorage.getItem(STORAGE_KEYS.CAMERA_SWAPPED)).toBe("true");
    act(() => result.current.toggleSwap());
    expect(result.current.swapped).toBe(false);
    expect(localStorage.getItem(STORAGE_KEYS.CAMERA_SWAPPED)).toBe("false");
  });

  it("logs a failed write and still swaps", () => {
    const failure = new DOMException("full", "QuotaExceededError");
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw failure;
    });
    const { result } = mount({
      activeLayout: "sideBySide",
      camerasToShow: ["a", "b"],
      cameras: pairOf({}, {}),
    });
    act(() => result.current.toggleSwap());
    expect(result.current.effectiveCameras).toEqual(["b", "a"]);
    expect(console.error).toHaveBeenCalledWith(
      "[CAMERA_SWAP] Failed to save state to localStorage:",
      failure,
    );
  });
});

describe("button visibility", () => {
  const sideBySide = (first: Partial<Camera>, second: Partial<Camera>, show = ["a", "b"]) => ({
    activeLayout: "sideBySide",
    camerasToShow: show,
    cameras: pairOf(first, second),
  });

  it.each([
    { name: "two landscape cameras", options: sideBySide(landscape, landscape), visible: true },
    { name: "two portrait cameras", options: sideBySide(portrait, portrait), visible: true },
    { name: "portrait beside landscape", options: sideBySide(portrait, landscape), visible: false },
    { name: "landscape beside portrait", options: sideBySide(landscape, portrait), visible: false },
    { name: "a square beside a portrait", options: sideBySide(square, portrait), visible: true },
    { name: "a camera without orientation yet", options: sideBySide({}, landscape), visible: true },
    {
      name: "one camera disconnected",
      options: sideBySide({}, { connected: false }),
      visible: false,
    },
    { name: "a camera without a record", options: sideBySide({}, {}, ["a", "z"]), visible: false },
    {
      name: "a single view",
      options: { activeLayout: "single", camerasToShow: ["a"], cameras: pairOf({}, {}) },
      visible: false,
    },
    {
      name: "no preset",
      options: { activeLayout: "auto", camerasToShow: ["a", "b"], cameras: pairOf({}, {}) },
      visible: false,
    },
  ])("$name: $visible", ({ options, visible }) => {
    const { result } = mount(options);
    nextFrame();
    expect(result.current.swapButtonVisible).toBe(visible);
  });

  it("follows a change one animation frame later", () => {
    const show = ["a", "b"];
    const hook = mount(sideBySide({}, {}, show));
    expect(hook.result.current.swapButtonVisible).toBe(false);
    nextFrame();
    expect(hook.result.current.swapButtonVisible).toBe(true);

    hook.rerender(sideBySide(portrait, landscape, show));
    expect(hook.result.current.swapButtonVisible).toBe(true);
    nextFrame();
    expect(hook.result.current.swapButtonVisible).toBe(false);
  });
});

describe("swap button", () => {
  it("renders nothing while hidden", () => {
    const { container } = render(<CameraSwapButton onClick={() => {}} visible={false} />);
    expect(container.firstChild).toBeNull();
  });

  it("calls back when clicked", () => {
    const onClick = vi.fn();
    render(<CameraSwapButton onClick={onClick} visible />);
    fireEvent.click(screen.getByTitle("Swap cameras (U)"));
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});
