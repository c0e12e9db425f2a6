import { beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../../../src/lib/nativeInvoke";
import { installFakeBridge } from "../fakeBridge";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("invoke", () => {
  it("resolves with the result unchanged and logs nothing", async () => {
    const bridge = installFakeBridge();
    const result = { rowsAffected: 1 };
    bridge.core.invoke.mockResolvedValueOnce(result);
    await expect(invoke("get_settings")).resolves.toBe(result);
    expect(console.error).not.toHaveBeenCalled();
  });

  it("logs one error without the arguments and rethrows the same rejection", async () => {
    const bridge = installFakeBridge();
    bridge.core.invoke.mockRejectedValueOnce(
      "Invalid value for frameRate: expected 30 or 60, got 45",
    );

    const outcome = await invoke("update_setting", {
      key: "frameRate",
      value: 45,
      note: "private",
    }).then(
      () => "resolved",
      (reason: unknown) => reason,
    );

    expect(outcome).toBe("Invalid value for frameRate: expected 30 or 60, got 45");
    expect(console.error).toHaveBeenCalledTimes(1);
    const [tag, message, context] = vi.mocked(console.error).mock.calls[0]!;
    expect(tag).toBe("[NATIVE_COMMAND]");
    expect(message).toBe(
      "Native command 'update_setting' failed: Invalid value for frameRate: expected 30 or 60, got 45",
    );
    expect(context).toEqual({ error: expect.any(Error), command: "update_setting" });
    expect((context as { error: Error }).error.message).toBe(
      "Invalid value for frameRate: expected 30 or 60, got 45",
    );
    expect(JSON.stringify(vi.mocked(console.error).mock.calls)).not.toContain("private");
  });

  it("passes the arguments through to the native side", async () => {
    const bridge = installFakeBridge();
    await invoke("greet", { name: "Ada" });
    expect(bridge.core.invoke).toHaveBeenCalledWith("greet", { name: "Ada" });
  });
});
