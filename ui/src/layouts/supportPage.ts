import { SIGNALING_CONFIG } from "../config/signalingConfig";
import { invoke } from "../lib/nativeBridge";

export const SUPPORT_URL: string | null = SIGNALING_CONFIG.supportUrl;

/** Opens `url` in the system's web browser; fails silently when none can be started. */
export function openSupportPage(url: string | null = SUPPORT_URL): void {
  if (!url) return;
  invoke("plugin:opener|open_url", { url }).catch(() => {});
}
