// The command wrapper every application command goes through: one error line per failure, so a
// caller never has to log a native refusal itself. The arguments never reach the log; they can
// hold the user's own data.
import { asError, errorText, invoke as invokeNative, type InvokeArgs } from "./nativeBridge";
import { getLogger } from "./logger";

const logger = getLogger("NATIVE_COMMAND");

/** Resolves with the command's result; rejects with the native rejection unchanged. */
export async function invoke<T = unknown>(command: string, args?: InvokeArgs): Promise<T> {
  try {
    return await invokeNative<T>(command, args);
  } catch (reason) {
    logger.error(`Native command '${command}' failed: ${errorText(reason)}`, {
      error: asError(reason),
      command,
    });
    throw reason;
  }
}
