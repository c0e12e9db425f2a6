import { cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  useLiveViewKeys,
  type LiveViewKeyActions,
  type LiveViewKeyState,
} from "../../../src/hooks/useLiveViewKeys";

const IDLE: LiveViewKeyState = {
  chooserOpen: false,
  isRecording: false,
  takeInProgress: false,
  canSwap: true,
  presetIds: ["view1", "view2", "view3"],
  latestTakeId: "video-1",
};

let actions: { [K in keyof LiveViewKeyActions]: ReturnType<typeof vi.fn<LiveViewKeyActions[K]>> };
// The page frame's shortcuts listen on the document, one step after the page.
let frameSaw: string[];
const frame = (event: KeyboardEvent) => frameSaw.push(event.key);

beforeEach(() => {
  actions = {
    toggleInterface: vi.fn(),
    cycleBeeper: vi.fn(),
    toggleSwap: vi.fn(),
    selectPreset: vi.fn(),
    startOrStop: vi.fn(),
    openTake: vi.fn(),
    cancelRecording: vi.fn(),
  };
  frameSaw = [];
  document.addEventListener("keydown", frame, true);
});
afterEach(() => {
  cleanup();
  document.removeEventListener("keydown", frame, true);
  document.body.replaceChildren();
});

function press(key: string, state: Partial<LiveViewKeyState> = {}, target: Element = document.body) {
  renderHook(() => useLiveViewKeys({ ...IDLE, ...state, ...actions }));
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  const called = Object.entries(actions)
    .filter(([, spy]) => spy.mock.calls.length > 0)
    .map(([name, spy]) => [name, ...spy.mock.calls[0]!]);
  return { called, prevented: event.defaultPrevented, reachedFrame: frameSaw.includes(key) };
}

describe("the live view's keys", () => {
  it.each<[string, Partial<LiveViewKeyState>, unknown[][], boolean, boolean]>([
    ["f", {}, [["toggleInterface"]], true, true],
    ["F", { isRecording: true }, [["toggleInterface"]], true, true],
    ["b", {}, [["cycleBeeper"]], true, true],
    ["u", {}, [["toggleSwap"]], true, true],
    ["u", { canSwap: false }, [], false, true],
    ["3", {}, [["selectPreset", "view3"]], true, true],
    ["3", { presetIds: ["view1"] }, [], true, true],
    ["4", {}, [], true, true],
    [" ", {}, [["startOrStop"]], true, true],
    [" ", { isRecording: true, takeInProgress: true }, [["startOrStop"]], true, true],
    ["p", {}, [["openTake", "video-1"]], true, true],
    ["p", { latestTakeId: null }, [], true, true],
    ["p", { takeInProgress: true }, [], true, true],
    ["Escape", { isRecording: true, takeInProgress: true }, [["cancelRecording"]], true, false],
    ["Escape", {}, [], false, true],
    ["l", { isRecording: true, takeInProgress: true }, [], true, false],
    ["S", { takeInProgress: true }, [], true, false],
    ["l", {}, [], false, true],
    // The chooser has the keys to itself, Escape (its own close) aside.
    [" ", { chooserOpen: true, takeInProgress: true }, [], false, true],
    ["1", { chooserOpen: true, takeInProgress: true }, [], false, true],
  ])("%j while %j", (key, state, called, prevented, reachedFrame) => {
    expect(press(key, state)).toEqual({ called, prevented, reachedFrame });
  });

  it("leaves Escape to an open dialog, even during a recording", () => {
    const dialog = document.createElement("div");
    dialog.setAttribute("role", "dialog");
    dialog.dataset.state = "open";
    document.body.append(dialog);
    expect(press("Escape", { isRecording: true, takeInProgress: true })).toEqual({
      called: [],
      prevented: false,
      reachedFrame: true,
    });
  });

  it("leaves keys typed into a text field to the field", () => {
    const field = document.createElement("input");
    document.body.append(field);
    expect(press(" ", {}, field)).toEqual({ called: [], prevented: false, reachedFrame: true });
  });
});
