// Stands in for src/config/buildSettings where a test needs the update flows: the default build
// has no update key, and its interface then never asks for updates. This build has a key and a
// feed; a case may take either away with `changeBuild`, and `restoreBuild` puts them back.
//   vi.mock(".../src/config/buildSettings", () => import(".../updates/keyedBuildSettings"));
import { vi } from "vitest";
import type * as Module from "../../../src/config/buildSettings";

const real = await vi.importActual<typeof Module>("../../../src/config/buildSettings");
const keyed = {
  ...real.buildSettings,
  updateEndpoint: "https://updates.test/latest.json",
  updatePublicKey: "a-minisign-key",
};

export const buildSettings: Module.BuildSettings = { ...keyed };

export function changeBuild(changes: Partial<Module.BuildSettings>): void {
  Object.assign(buildSettings, changes);
}

export function restoreBuild(): void {
  Object.assign(buildSettings, keyed);
}
