import { beforeEach, describe, expect, it, vi } from "vitest";
import type * as Db from "../../../src/lib/db";
import { installFakeBridge } from "../fakeBridge";

// One connection per page load: each test loads the module afresh.
let db: typeof Db;
beforeEach(async () => {
  vi.resetModules();
  db = await import("../../../src/lib/db");
});

describe("getDb", () => {
  it("opens once and hands out the same connection", async () => {
    const bridge = installFakeBridge();
    bridge.core.invoke.mockResolvedValue("sqlite:app.db");
    const first = await db.getDb();
    const second = await db.getDb();
    expect(second).toBe(first);
    expect(bridge.core.invoke).toHaveBeenCalledTimes(1);
    expect(bridge.core.invoke).toHaveBeenCalledWith("plugin:sql|load", { db: "sqlite:app.db" });
  });

  it("caches nothing after a failed open, and the next call tries again", async () => {
    const bridge = installFakeBridge();
    bridge.core.invoke
      .mockRejectedValueOnce("unable to open database file")
      .mockResolvedValue("sqlite:app.db");
    await expect(db.getDb()).rejects.toBe("unable to open database file");
    await expect(db.getDb()).resolves.toMatchObject({ path: "sqlite:app.db" });
    expect(bridge.core.invoke).toHaveBeenCalledTimes(2);
  });

  it("binds values as parameters for select and execute", async () => {
    const bridge = installFakeBridge();
    bridge.core.invoke.mockImplementation(async (command) => {
      if (command === "plugin:sql|select") return [{ id: "squat" }];
      if (command === "plugin:sql|execute") return { rowsAffected: 1, lastInsertId: 4 };
      return "sqlite:app.db";
    });
    const connection = await db.getDb();
    await expect(
      connection.select("SELECT id FROM exercises WHERE name = ?", ["Squat"]),
    ).resolves.toEqual([{ id: "squat" }]);
    await expect(connection.execute("DELETE FROM videos WHERE id = ?", ["v1"])).resolves.toEqual({
      rowsAffected: 1,
      lastInsertId: 4,
    });
    await connection.select("SELECT 1");
    expect(bridge.core.invoke.mock.calls.slice(1)).toEqual([
      [
        "plugin:sql|select",
        {
          db: "sqlite:app.db",
          query: "SELECT id FROM exercises WHERE name = ?",
          values: ["Squat"],
        },
      ],
      [
        "plugin:sql|execute",
        { db: "sqlite:app.db", query: "DELETE FROM videos WHERE id = ?", values: ["v1"] },
      ],
      ["plugin:sql|select", { db: "sqlite:app.db", query: "SELECT 1", values: [] }],
    ]);
  });

  it("rejects a failed statement with the bridge's text", async () => {
    const bridge = installFakeBridge();
    bridge.core.invoke
      .mockResolvedValueOnce("sqlite:app.db")
      .mockRejectedValueOnce("no such table: nope");
    const connection = await db.getDb();
    await expect(connection.select("SELECT * FROM nope")).rejects.toBe("no such table: nope");
  });
});
