import { vi } from "vitest";
import type { QuorbisGlobal } from "../../src/lib/nativeBridge";

// A stand-in for the global the core injects, with every member a mock the test can steer.
export function installFakeBridge() {
  const fake = {
    core: {
      invoke: vi.fn<QuorbisGlobal["core"]["invoke"]>(async () => null),
      convertFileSrc: vi.fn<QuorbisGlobal["core"]["convertFileSrc"]>((path) => `asset:${path}`),
    },
    event: {
      listen: vi.fn<QuorbisGlobal["event"]["listen"]>(async () => () => {}),
    },
    window: {
      show: vi.fn<QuorbisGlobal["window"]["show"]>(async () => {}),
    },
    updater: {
      check: vi.fn<NonNullable<QuorbisGlobal["updater"]>["check"]>(async () => null),
    },
  } satisfies QuorbisGlobal;
  vi.stubGlobal("__QUORBIS__", fake);
  return fake;
}

/** A settings record in which the first-launch diagnostics question has been answered. */
export function answeredSettings(): Record<string, unknown> {
  return { diagnosticsModalShown: true };
}
