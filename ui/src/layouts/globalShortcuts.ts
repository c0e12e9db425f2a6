import { useEffect, useLayoutEffect, useRef } from "react";
import { isModalDialogOpen, isTypingInTextField } from "../lib/keyboard";

export interface GlobalShortcutActions {
  /** The path part of the current page address. */
  pathname: string;
  navigate(path: string): void;
  openInfo(): void;
  openDebug(): void;
  openHelp(): void;
  toggleWebRTCStats(): void;
}

const KEY_ACTIONS: Record<string, (actions: GlobalShortcutActions) => void> = {
  l: (actions) => actions.navigate("/library"),
  s: (actions) => actions.navigate("/settings"),
  i: (actions) => actions.openInfo(),
  d: (actions) => actions.openDebug(),
  h: (actions) => actions.openHelp(),
};

function actionFor(key: string): ((actions: GlobalShortcutActions) => void) | undefined {
  if (key === "F12") return (actions) => actions.toggleWebRTCStats();
  return key.length === 1 ? KEY_ACTIONS[key.toLowerCase()] : undefined;
}

/**
 * The frame's part of a key press. Modifier keys are not looked at, so Command-L opens the
 * library too, and a held key repeats like separate presses.
 */
export function handleGlobalShortcut(event: KeyboardEvent, actions: GlobalShortcutActions): void {
  // A page keeps a key from the frame by stopping it; preventing only its default action (as a
  // page does for its own reasons, say against scrolling) leaves it to the frame as well.
  if (isTypingInTextField(event)) return;
  const dialogOpen = isModalDialogOpen();

  if (event.key === "Escape") {
    // An open dialog closes itself on Escape; the review page and the live view use it themselves.
    if (dialogOpen) return;
    if (actions.pathname.startsWith("/preview/") || actions.pathname === "/") return;
    event.preventDefault();
    actions.navigate("/");
    return;
  }
  if (dialogOpen) return;

  const action = actionFor(event.key);
  if (!action) return;
  event.preventDefault();
  action(actions);
}

/**
 * Installs the frame's shortcuts for as long as the calling component is mounted.
 *
 * Pages listen on the window in the capture phase; the frame listens one step later on the
 * document, still in the capture phase. So a page's handler always runs first, whichever of the
 * two was mounted or re-registered last, and a key it stops never gets here.
 */
export function useGlobalShortcuts(actions: GlobalShortcutActions): void {
  const latest = useRef(actions);
  useLayoutEffect(() => {
    latest.current = actions;
  });

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => handleGlobalShortcut(event, latest.current);
    document.addEventListener("keydown", onKeyDown, true);
    return () => document.removeEventListener("keydown", onKeyDown, true);
  }, []);
}
