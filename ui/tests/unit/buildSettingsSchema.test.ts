import { describe, expect, it } from "vitest";
import { parseBuildSettings } from "../../src/config/buildSettingsSchema";
import { buildSettings } from "../../src/config/buildSettings";
import shippedFile from "../../../native/manifest/build_settings.json";

const shipped: Record<string, unknown> = shippedFile;

describe("build settings", () => {
  it("reach the interface as the checked contents of the shared file", () => {
    expect(buildSettings).toEqual(parseBuildSettings(shipped));
    expect(buildSettings.stunServers).toEqual(shipped.stunServers);
  });

  it("leave out keys the interface does not know", () => {
    const parsed = parseBuildSettings({ ...shipped, signingSecret: "x" });
    expect(parsed).not.toHaveProperty("signingSecret");
  });

  it.each([
    ["a missing key", { appPort: undefined }, "build settings: missing key appPort"],
    ["a port out of range", { appPort: 70000 }, "build settings: appPort must be a port"],
    ["a port given as text", { devServerPort: "1420" }, "build settings: devServerPort must be a port"],
    ["a list with a non-text item", { stunServers: ["stun:a", 3] }, "build settings: stunServers must be a string[]"],
    ["a number where text belongs", { signalingKey: 1 }, "build settings: signalingKey must be a string"],
  ])("refuse %s", (_case, change, message) => {
    const raw: Record<string, unknown> = { ...shipped, ...change };
    for (const [key, value] of Object.entries(change)) if (value === undefined) delete raw[key];
    expect(() => parseBuildSettings(raw)).toThrow(message);
  });
});
