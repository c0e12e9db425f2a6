// The native dialogs of the desktop. The web view offers no text prompt and its own confirm is
// replaced by the core, so every question that must be answered before something happens (a
// delete, the place of an export) is asked here and awaited.
import { invoke } from "./nativeInvoke";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  title?: string;
  /** A full path: its folder is where the dialog opens, its last part the proposed name. */
  defaultPath?: string;
  filters?: FileFilter[];
}

export type DialogKind = "info" | "warning" | "error";

export interface MessageDialogOptions {
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
}

export interface ConfirmDialogOptions extends MessageDialogOptions {
  cancelLabel?: string;
}

/** The path the user chose, or null when the dialog was closed without a choice. */
export function saveFileDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { options: { ...options } });
}

/** True only when the user pressed the confirming button. */
export async function confirmDialog(
  message: string,
  options: ConfirmDialogOptions = {},
): Promise<boolean> {
  return (await invoke<boolean>("plugin:dialog|confirm", { message, ...options })) === true;
}

export async function messageDialog(
  message: string,
  options: MessageDialogOptions = {},
): Promise<void> {
  await invoke("plugin:dialog|message", { message, ...options });
}
