// The live view's keys. They are handled on the window in the capture phase, before the page
// frame's shortcuts (which listen on the document); a key handled for good here is stopped so
// the frame never sees it.
import { useEffect, useLayoutEffect, useRef } from "react";
import { isModalDialogOpen, isTypingInTextField } from "../lib/keyboard";

export interface LiveViewKeyState {
  chooserOpen: boolean;
  isRecording: boolean;
  /** Recording, being finished, or waiting to be filed: the page is not to be left. */
  takeInProgress: boolean;
  /** A side-by-side view of two cameras, which the swap acts on. */
  canSwap: boolean;
  presetIds: readonly string[];
  /** The newest take, or null when there is none. */
  latestTakeId: string | null;
}

export interface LiveViewKeyActions {
  toggleInterface(): void;
  cycleBeeper(): void;
  toggleSwap(): void;
  selectPreset(id: string): void;
  startOrStop(): void;
  openTake(id: string): void;
  cancelRecording(): void;
}

export type LiveViewKeys = LiveViewKeyState & LiveViewKeyActions;

const PRESET_DIGITS = new Set(["1", "2", "3", "4"]);

function consume(event: KeyboardEvent) {
  event.preventDefault();
  event.stopPropagation();
}

/** Modifiers are not looked at, and a held key repeats like separate presses. */
export function handleLiveViewKey(event: KeyboardEvent, keys: LiveViewKeys): void {
  if (isTypingInTextField(event)) return;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  // The chooser takes its own keys; Escape closes it, which discards the take.
  if (keys.chooserOpen && key !== "Escape") return;

  if (PRESET_DIGITS.has(key)) {
    event.preventDefault();
    const id = `view${key}`;
    if (keys.presetIds.includes(id)) keys.selectPreset(id);
    return;
  }
  switch (key) {
    case "f":
      event.preventDefault();
      keys.toggleInterface();
      return;
    case "b":
      event.preventDefault();
      keys.cycleBeeper();
      return;
    case "u":
      if (!keys.canSwap) return;
      event.preventDefault();
      keys.toggleSwap();
      return;
    case " ":
      event.preventDefault();
      keys.startOrStop();
      return;
    case "p":
      event.preventDefault();
      if (keys.latestTakeId !== null && !keys.takeInProgress) keys.openTake(keys.latestTakeId);
      return;
    case "Escape":
      // An open dialog closes itself on Escape.
      if (isModalDialogOpen() || !keys.isRecording) return;
      consume(event);
      keys.cancelRecording();
      return;
    case "l":
    case "s":
      if (keys.takeInProgress) consume(event);
      return;
  }
}

export function useLiveViewKeys(keys: LiveViewKeys): void {
  const latest = useRef(keys);
  useLayoutEffect(() => {
    latest.current = keys;
  });
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => handleLiveViewKey(event, latest.current);
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, []);
}
