// The native dialogs as the page meets them in quorbis-headless, where the test stands in for the
// user: answers come from the queue in order, every dialog is recorded, and a path chosen in the
// save dialog is the only place the file commands may write.
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { appForSuite, dialogsAsked, invokeInPage, queueDialogAnswers, urlsOpened } from "./harness";

describe("dialogs answered from the test's queue", () => {
  const rig = appForSuite();
  let scratch: string;

  beforeAll(async () => {
    scratch = await mkdtemp(join(tmpdir(), "quorbis-dialogs-"));
  });

  afterAll(async () => {
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  it("answers each kind of dialog in queue order and records what was asked", async () => {
    const before = (await dialogsAsked(rig.core)).length;
    await queueDialogAnswers(rig.core, "/tmp/chosen.zip", true, false, null);
    const save = { options: { defaultPath: "/home/me/Desktop/mar-07-2026.zip", filters: [{ name: "ZIP", extensions: ["zip"] }] } };
    const confirm = { message: "Delete Squat?", title: "Delete", kind: "warning", okLabel: "Delete" };
    const outcomes = [
      await invokeInPage(rig.page, "plugin:dialog|save", save),
      await invokeInPage(rig.page, "plugin:dialog|confirm", confirm),
      await invokeInPage(rig.page, "plugin:dialog|ask", { message: "Keep going?" }),
      await invokeInPage(rig.page, "plugin:dialog|message", { message: "Done", kind: "info" }),
    ];
    expect(outcomes).toEqual([
      { ok: true, value: "/tmp/chosen.zip" },
      { ok: true, value: true },
      { ok: true, value: false },
      { ok: true, value: null },
    ]);
    expect((await dialogsAsked(rig.core)).slice(before)).toEqual([
      { kind: "save", args: save },
      { kind: "confirm", args: confirm },
      { kind: "ask", args: { message: "Keep going?" } },
      { kind: "message", args: { message: "Done", kind: "info" } },
    ]);
  });

  it("rejects a dialog when no answer is queued, and one whose answer does not fit", async () => {
    expect(await invokeInPage(rig.page, "plugin:dialog|confirm", { message: "Sure?" })).toEqual({
      ok: false,
      error: "No dialog answer queued",
    });
    await queueDialogAnswers(rig.core, true);
    expect(await invokeInPage(rig.page, "plugin:dialog|save", {})).toEqual({
      ok: false,
      error: "The answer true does not answer a save dialog",
    });
  });

  it("lets copy_file write only where the save dialog's answer points", async () => {
    const temp = join(rig.core.dataHome, "com.quorbis.desktop", "temp");
    await mkdir(temp, { recursive: true });
    const archive = join(temp, "2026-03-07.zip");
    await writeFile(archive, "archive bytes");
    const chosen = join(scratch, "chosen.zip");
    const elsewhere = join(scratch, "elsewhere.zip");

    const refusedBefore = await invokeInPage(rig.page, "copy_file", {
      sourcePath: archive,
      destinationPath: chosen,
    });
    expect(refusedBefore).toMatchObject({ ok: false, error: expect.stringContaining("was not chosen in a save dialog") });

    await queueDialogAnswers(rig.core, chosen);
    expect(await invokeInPage(rig.page, "plugin:dialog|save", { options: {} })).toEqual({ ok: true, value: chosen });
    expect(
      await invokeInPage(rig.page, "copy_file", { sourcePath: archive, destinationPath: chosen }),
    ).toEqual({ ok: true, value: null });
    expect(await readFile(chosen, "utf8")).toBe("archive bytes");
    expect(
      await invokeInPage(rig.page, "copy_file", { sourcePath: archive, destinationPath: elsewhere }),
    ).toMatchObject({ ok: false, error: expect.stringContaining("was not chosen in a save dialog") });
  });

  it("makes the page's confirm a promise answered by the native dialog, and alert a message", async () => {
    await queueDialogAnswers(rig.core, true, false, null);
    const answers = await rig.page.evaluate(async () => {
      const first = window.confirm("Delete the list?") as unknown;
      const isPromise = first instanceof Promise;
      const second = await (window.confirm("Really?") as unknown as Promise<boolean>);
      window.alert("Saved");
      return { isPromise, first: await (first as Promise<boolean>), second };
    });
    expect(answers).toEqual({ isPromise: true, first: true, second: false });
    await expect
      .poll(async () => (await dialogsAsked(rig.core)).slice(-3))
      .toEqual([
        { kind: "confirm", args: { message: "Delete the list?" } },
        { kind: "confirm", args: { message: "Really?" } },
        { kind: "message", args: { message: "Saved" } },
      ]);
  });

  it("records the address of a new-window link instead of starting a browser", async () => {
    await rig.page.evaluate(() => {
      const link = document.createElement("a");
      link.href = "https://example.org/help?topic=export";
      link.target = "_blank";
      link.textContent = "help";
      document.body.append(link);
      link.click();
      link.remove();
    });
    await expect.poll(() => urlsOpened(rig.core)).toEqual(["https://example.org/help?topic=export"]);
    expect(await invokeInPage(rig.page, "plugin:opener|open_url", { url: "file:///etc/passwd" })).toEqual({
      ok: false,
      error: "Refused to open the address: only http, https, mailto and tel addresses are opened",
    });
  });
});
