// Guards every keyboard-shortcut handler runs first: keys typed into a field belong to the field,
// and keys pressed while a dialog, select list or menu is open belong to it.

const TEXT_INPUT_TYPES = new Set(["text", "email", "password", "search", "tel", "url", "number"]);

function isEditable(element: HTMLElement): boolean {
  if (element.isContentEditable) return true;
  // Some environments do not compute isContentEditable; the attribute says the same.
  const editable = element.closest("[contenteditable]");
  return editable !== null && editable.getAttribute("contenteditable") !== "false";
}

/** True in text-like inputs, text areas and editable elements; false in check boxes and sliders. */
export function isTypingInTextField(event: Pick<KeyboardEvent, "target">): boolean {
  const target = event.target;
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement) return TEXT_INPUT_TYPES.has(target.type);
  if (target instanceof HTMLTextAreaElement) return true;
  return isEditable(target);
}

// A drop-down menu counts too: Escape closes it, and its letters jump to its items; neither may
// reach a page shortcut that would leave the page under it.
const OPEN_OVERLAY_SELECTOR = ["dialog", "alertdialog", "listbox", "menu"]
  .map((role) => `[role="${role}"][data-state="open"]`)
  .join(",");

export function isModalDialogOpen(): boolean {
  return document.querySelector(OPEN_OVERLAY_SELECTOR) !== null;
}
