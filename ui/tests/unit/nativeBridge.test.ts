import { describe, expect, it } from "vitest";
import { convertFileSrc, invoke, listen, showWindow } from "../../src/lib/nativeBridge";
import { installFakeBridge } from "./fakeBridge";

describe("invoke", () => {
  it("passes the command and its arguments through and resolves with the result", async () => {
    const bridge = installFakeBridge();
    bridge.core.invoke.mockResolvedValueOnce({ ok: 1 });

    await expect(invoke("greet", { name: "Ada" })).resolves.toEqual({ ok: 1 });
    expect(bridge.core.invoke).toHaveBeenCalledWith("greet", { name: "Ada" });
  });

  it("sends an empty argument object when none is given", async () => {
    const bridge = installFakeBridge();
    await invoke("get_system_performance");
    expect(bridge.core.invoke).toHaveBeenCalledWith("get_system_performance", {});
  });

  it.each([
    ["the native text as it is", "Command x not allowed by ACL", "Command x not allowed by ACL"],
    ["an Error reduced to its message", new Error("socket closed"), "socket closed"],
    ["any other value as JSON", { code: 7 }, '{"code":7}'],
  ])("rejects with plain text: %s", async (_case, reason, text) => {
    const bridge = installFakeBridge();
    bridge.core.invoke.mockRejectedValueOnce(reason);

    const outcome = await invoke("test_command").then(
      () => "resolved",
      (error: unknown) => error,
    );
    expect(outcome).toBe(text);
  });

  it("rejects with text when the global is missing", async () => {
    await expect(invoke("greet", { name: "Ada" })).rejects.toBe("native bridge unavailable");
  });
});

describe("the other members", () => {
  it("showWindow rejects with the native text", async () => {
    const bridge = installFakeBridge();
    bridge.window.show.mockRejectedValueOnce("window main not found");
    await expect(showWindow()).rejects.toBe("window main not found");
  });

  it("listen hands the handler over and resolves with the unlisten function", async () => {
    const bridge = installFakeBridge();
    const unlisten = () => {};
    bridge.event.listen.mockResolvedValueOnce(unlisten);
    const handler = () => {};

    await expect(listen("export-progress", handler)).resolves.toBe(unlisten);
    expect(bridge.event.listen).toHaveBeenCalledWith("export-progress", handler);
  });

  it("convertFileSrc answers synchronously from the global", () => {
    installFakeBridge();
    expect(convertFileSrc("/data/a b.mp4")).toBe("asset:/data/a b.mp4");
  });
});
