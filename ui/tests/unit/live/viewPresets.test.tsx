import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useViewPresets } from "../../../src/hooks/useViewPresets";
import type { Camera } from "../../../src/lib/signaling/cameraLinks";
import { STORAGE_KEYS } from "../../../src/lib/storage";
import { camera, cameraMap } from "./cameraFixtures";

const one = cameraMap(camera("a", 1));
const two = cameraMap(camera("a", 1), camera("b", 2));

function mount(cameras: ReadonlyMap<string, Camera>) {
  return renderHook(({ cameras }) => useViewPresets(cameras), { initialProps: { cameras } });
}

const nextTurn = () => act(() => vi.advanceTimersByTime(0));

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

describe("presets", () => {
  it.each([
    { name: "no camera", cameras: cameraMap(), presets: [] },
    {
      name: "one camera",
      cameras: one,
      presets: [["view1", "Camera Only", "1", "single", ["a"]]],
    },
    {
      name: "three cameras, by number, disconnected left out",
      cameras: cameraMap(
        camera("late", 4),
        camera("gone", 1, { connected: false }),
        camera("first", 2),
        camera("second", 3),
      ),
      presets: [
        ["view1", "Camera 1 Only", "1", "single", ["first"]],
        ["view2", "Camera 2 Only", "2", "single", ["second"]],
        ["view3", "Both Cameras", "3", "sideBySide", ["first", "second"]],
      ],
    },
  ])("$name", ({ cameras, presets }) => {
    const { result } = mount(cameras);
    expect(
      result.current.viewPresets.map(({ id, label, keyBinding, layout, cameras }) => [
        id,
        label,
        keyBinding,
        layout,
        cameras,
      ]),
    ).toEqual(presets);
  });

  it("lists the connected cameras in number order", () => {
    const { result } = mount(cameraMap(camera("c", 3), camera("a", 1), camera("b", 2)));
    expect(result.current.externalCameras).toEqual(["a", "b", "c"]);
  });

  it("shows every connected camera, laid out by the fallback, while no preset applies", () => {
    localStorage.setItem(STORAGE_KEYS.SELECTED_VIEW_ID, "view9");
    const { result } = mount(cameraMap(camera("c", 3), camera("a", 1), camera("b", 2)));
    expect(result.current.activeViewId).toBe("view9");
    expect(result.current.camerasToShow).toEqual(["a", "b", "c"]);
    expect(result.current.activeLayout).toBe("auto");
    nextTurn();
    expect(result.current.activeViewId).toBe("view1");
    expect(result.current.camerasToShow).toEqual(["a"]);
    expect(result.current.activeLayout).toBe("single");
  });

  it("keeps its arrays while their contents stay the same", () => {
    const hook = mount(two);
    nextTurn();
    const before = hook.result.current;
    hook.rerender({ cameras: cameraMap(camera("a", 1, { width: 640 }), camera("b", 2)) });
    const after = hook.result.current;
    expect(after.viewPresets).toBe(before.viewPresets);
    expect(after.camerasToShow).toBe(before.camerasToShow);
    expect(after.externalCameras).toBe(before.externalCameras);
    expect(after.setActiveViewId).toBe(before.setActiveViewId);
  });
});

describe("reconciliation", () => {
  it("switches to both cameras on the turn after a second phone joins", () => {
    const hook = mount(one);
    nextTurn();
    expect(hook.result.current.activeViewId).toBe("view1");

    hook.rerender({ cameras: two });
    expect(hook.result.current.activeViewId).toBe("view1");
    expect(hook.result.current.camerasToShow).toEqual(["a"]);
    nextTurn();
    expect(hook.result.current.activeViewId).toBe("view3");
    expect(hook.result.current.camerasToShow).toEqual(["a", "b"]);
    expect(hook.result.current.activeLayout).toBe("sideBySide");
    expect(localStorage.getItem(STORAGE_KEYS.SELECTED_VIEW_ID)).toBe("view3");
  });

  it("still switches when a third phone arrives before the switch lands", () => {
    const hook = mount(one);
    nextTurn();
    hook.rerender({ cameras: two });
    hook.rerender({ cameras: cameraMap(camera("a", 1), camera("b", 2), camera("c", 3)) });
    nextTurn();
    expect(hook.result.current.activeViewId).toBe("view3");
  });

  it("falls back to the one camera when the second leaves", () => {
    const hook = mount(one);
    nextTurn();
    hook.rerender({ cameras: two });
    nextTurn();
    expect(hook.result.current.activeViewId).toBe("view3");

    hook.rerender({ cameras: cameraMap(camera("a", 1), camera("b", 2, { connected: false })) });
    expect(hook.result.current.viewPresets.map(({ id, label }) => [id, label])).toEqual([
      ["view1", "Camera Only"],
    ]);
    expect(hook.result.current.camerasToShow).toEqual(["a"]);
    expect(hook.result.current.activeLayout).toBe("auto");
    nextTurn();
    expect(hook.result.current.activeViewId).toBe("view1");
    expect(hook.result.current.activeLayout).toBe("single");
  });

  it("replaces a stored preset that does not exist with one phone, on the next turn", () => {
    localStorage.setItem(STORAGE_KEYS.SELECTED_VIEW_ID, "view2");
    const { result } = mount(one);
    expect(result.current.activeViewId).toBe("view2");
    nextTurn();
    expect(result.current.activeViewId).toBe("view1");
    expect(localStorage.getItem(STORAGE_KEYS.SELECTED_VIEW_ID)).toBe("view1");
  });

  it("keeps the stored preset when mounting with two phones already connected", () => {
    localStorage.setItem(STORAGE_KEYS.SELECTED_VIEW_ID, "view2");
    const { result } = mount(two);
    nextTurn();
    expect(result.current.activeViewId).toBe("view2");
    expect(result.current.camerasToShow).toEqual(["b"]);
  });

  it("waits for a phone before choosing, and counts from the first one seen", () => {
    const hook = mount(cameraMap());
    nextTurn();
    expect(hook.result.current.activeViewId).toBeNull();
    hook.rerender({ cameras: one });
    nextTurn();
    expect(hook.result.current.activeViewId).toBe("view1");
    hook.rerender({ cameras: two });
    nextTurn();
    expect(hook.result.current.activeViewId).toBe("view3");
  });

  it("leaves a choice made by the user alone", () => {
    const { result } = mount(two);
    nextTurn();
    act(() => result.current.setActiveViewId("view2"));
    nextTurn();
    expect(result.current.activeViewId).toBe("view2");
    expect(result.current.camerasToShow).toEqual(["b"]);
    expect(localStorage.getItem(STORAGE_KEYS.SELECTED_VIEW_ID)).toBe("view2");
  });

  it("applies no switch after the live view has gone", () => {
    const hook = mount(one);
    hook.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("stored choice", () => {
  it("logs a failed write and keeps the choice", () => {
    const failure = new DOMException("full", "QuotaExceededError");
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw failure;
    });
    const { result } = mount(two);
    nextTurn();
    expect(result.current.activeViewId).toBe("view1");
    expect(console.error).toHaveBeenCalledWith(
      "[VIEW_PRESETS] Failed to save view to localStorage:",
      failure,
    );
  });

  it("starts from nothing when storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    const { result } = mount(cameraMap());
    expect(result.current.activeViewId).toBeNull();
    expect(result.current.activeLayout).toBe("auto");
  });
});
