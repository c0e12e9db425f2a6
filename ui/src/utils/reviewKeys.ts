// The keys of the review page, as data: the hook acts on what this returns.
import type { PlaybackSpeed } from "../lib/playbackSpeed";

export type ReviewKeyAction =
  | { kind: "toggle-play" }
  | { kind: "step"; seconds: number }
  | { kind: "speed-step"; direction: "increase" | "decrease" }
  | { kind: "speed"; speed: PlaybackSpeed }
  | { kind: "toggle-bookmark" }
  | { kind: "toggle-mark" }
  | { kind: "comment" }
  | { kind: "snap-trim" }
  | { kind: "change-exercise" }
  | { kind: "close" };

/**
 * When the page takes an action's key: Escape before anything else sees it, every other key only
 * after the focused control has had it, so that a control keeps its own keys (Space opens the
 * speed list).
 */
export function reviewKeyPhase(action: ReviewKeyAction): "capture" | "bubble" {
  return action.kind === "close" ? "capture" : "bubble";
}

const SPEED_KEYS: Record<string, PlaybackSpeed> = { "1": 1, "2": 2, "3": 3, "4": 4 };

/** The action of a key press, or null for a key the page leaves alone. */
export function reviewKeyAction(
  event: Pick<KeyboardEvent, "key" | "shiftKey">,
  frameStep: number,
  shiftStep: number,
): ReviewKeyAction | null {
  const { key, shiftKey } = event;
  switch (key) {
    case " ":
      return { kind: "toggle-play" };
    case "ArrowLeft":
      return { kind: "step", seconds: -(shiftKey ? shiftStep : frameStep) };
    case "ArrowRight":
      return { kind: "step", seconds: shiftKey ? shiftStep : frameStep };
    case "Escape":
      return { kind: "close" };
  }
  // Shift with the full stop or comma gives ">" or "<" on most layouts; some report the base key.
  if (key === ">" || (shiftKey && key === ".")) return { kind: "speed-step", direction: "increase" };
  if (key === "<" || (shiftKey && key === ",")) return { kind: "speed-step", direction: "decrease" };
  if (Object.hasOwn(SPEED_KEYS, key)) return { kind: "speed", speed: SPEED_KEYS[key]! };
  switch (key.toLowerCase()) {
    case "b":
      return { kind: "toggle-bookmark" };
    case "e":
      return { kind: "toggle-mark" };
    case "m":
      return { kind: "comment" };
    case "c":
      return { kind: "snap-trim" };
    case "x":
      return { kind: "change-exercise" };
  }
  return null;
}
