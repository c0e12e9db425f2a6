// The application's one way to the update feed and to a restart into the installed version; the
// start-up update card and the settings page's check both ask through here.
import { invoke } from "./nativeInvoke";

export {
  checkUpdate as checkForUpdate,
  type NativeUpdate as AppUpdate,
  type UpdateDownloadEvent,
} from "./nativeBridge";

/** Starts the installed executable again and ends this one. */
export async function relaunchApp(): Promise<void> {
  await invoke("plugin:process|restart");
}
