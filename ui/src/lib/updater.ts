// The application's one way to the update feed and to a restart into the installed version; the
// start-up update card and the settings page's check both ask through here.
import { buildSettings, type BuildSettings } from "../config/buildSettings";
import { invoke } from "./nativeInvoke";

export {
  checkUpdate as checkForUpdate,
  type NativeUpdate as AppUpdate,
  type UpdateDownloadEvent,
} from "./nativeBridge";

/**
 * Whether this build can ask for updates at all. Without a feed, or without the key that every
 * package must be signed with, the core refuses each check, so asking would only log a failure
 * that no retry can mend.
 */
export function buildChecksForUpdates(
  settings: Pick<BuildSettings, "updateEndpoint" | "updatePublicKey"> = buildSettings,
): boolean {
  return settings.updateEndpoint !== "" && settings.updatePublicKey !== "";
}

export const UPDATES_NOT_CHECKED = "This build does not check for updates.";

/** Starts the installed executable again and ends this one. */
export async function relaunchApp(): Promise<void> {
  await invoke("plugin:process|restart");
}
