// Developer tooling: when the core finds its trigger file, the interface raises one error of each
// kind its reporters handle, so the whole reporting path can be checked in a real build.
import { invoke as invokeNative } from "../lib/nativeBridge";
import { invoke } from "../lib/nativeInvoke";

/** Long enough for the command channel to be ready. */
export const TEST_TRIGGER_CHECK_DELAY_MS = 2_000;
export const TEST_ERRORS_DELAY_MS = 8_000;
export const UNKNOWN_TEST_COMMAND = "nonexistent_test_command_that_does_not_exist";

const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

function fireTestErrors(): void {
  setTimeout(() => {
    throw new Error("[TEST] Global error handler test");
  }, 100);
  setTimeout(() => {
    void Promise.reject(new Error("[TEST] Unhandled rejection handler test"));
  }, 500);
  setTimeout(() => {
    // The wrapper logs the refusal under NATIVE_COMMAND; that line is the point.
    invoke(UNKNOWN_TEST_COMMAND).catch(() => {});
  }, 1_000);
}

export async function checkTestTrigger(): Promise<void> {
  try {
    console.log("[TEST] Checking for test error trigger file...");
    console.log("[TEST] Loading the native command interface...");
    console.log("[TEST] Import successful, calling check_test_trigger...");
    const triggered = await invokeNative<boolean>("check_test_trigger");
    console.log("[TEST] check_test_trigger returned:", triggered);
    if (!triggered) return;

    console.log("[TEST] Test error trigger detected, firing test errors in 8s...");
    await sleep(TEST_ERRORS_DELAY_MS);
    fireTestErrors();
    console.log("[TEST] All test errors scheduled");
  } catch (error) {
    console.error("[TEST] Failed to check test trigger:", error);
  }
}

export function scheduleTestTriggerCheck(): void {
  setTimeout(() => void checkTestTrigger(), TEST_TRIGGER_CHECK_DELAY_MS);
}
