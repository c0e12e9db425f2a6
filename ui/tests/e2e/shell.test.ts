import { describe, expect, it } from "vitest";
import { appForSuite, invokeInPage, startApp } from "./harness";

describe("the page and the core", () => {
  const rig = appForSuite();

  it("greets through the global object", async () => {
    const outcome = await invokeInPage(rig.page, "greet", { name: "Grace" });
    expect(outcome).toEqual({ ok: true, value: expect.stringMatching(/^Hello, Grace! \S/) });
  });

  it.each(["test_command", "Greet", "nonexistent_test_command_that_does_not_exist"])(
    "refuses %s with the plain ACL text",
    async (command) => {
      const outcome = await invokeInPage(rig.page, command, {});
      expect(outcome).toEqual({ ok: false, error: `Command ${command} not allowed by ACL` });
    },
  );

  it("rejects greet without its name", async () => {
    const outcome = await invokeInPage(rig.page, "greet", {});
    expect(outcome).toEqual({
      ok: false,
      error: "invalid args `name` for command `greet`: command greet missing required key name",
    });
  });

  it("refuses a request that does not carry the cookie", async () => {
    const response = await fetch(`${rig.core.origin}/`, { redirect: "manual" });
    expect(response.status).toBe(403);
  });
});

describe("shutdown", () => {
  it("ends with status 0 on SIGTERM while a page is connected", async () => {
    const { core, close } = await startApp();
    try {
      expect(await core.stop()).toBe(0);
    } finally {
      await close();
    }
  });
});
