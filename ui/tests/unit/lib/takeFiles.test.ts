import { describe, expect, it } from "vitest";
import { createTakeFiles } from "../../../src/lib/takeFiles";

// Deferred checks run only when the test says, so a test sees the moment between a page letting
// go and the check.
function files() {
  const revoked: string[] = [];
  const deferred: (() => void)[] = [];
  const takeFiles = createTakeFiles({
    revoke: (url) => void revoked.push(url),
    defer: (task) => void deferred.push(task),
  });
  const settle = () => deferred.splice(0).forEach((task) => task());
  return { takeFiles, revoked, settle };
}

type Step = "show" | "leave" | "saved" | "failed";

describe("a filed take's file in memory", () => {
  it.each<[string, Step[], boolean]>([
    ["stays while the upload runs and the review page shows it", ["show"], false],
    ["stays while the upload runs after the review page was left", ["show", "leave"], false],
    ["stays while the review page shows it after the upload", ["show", "saved"], false],
    ["goes when the review page is left after the upload", ["show", "saved", "leave"], true],
    ["goes when the upload ends after the review page was left", ["show", "leave", "saved"], true],
    ["goes when a failed upload ends with no page showing it", ["failed"], true],
    ["goes when the page is left after a failed upload", ["show", "failed", "leave"], true],
    ["stays while a second page still shows it", ["show", "show", "saved", "leave"], false],
  ])("%s", (_name, steps, released) => {
    const { takeFiles, revoked, settle } = files();
    takeFiles.adopt("take", "blob:take");
    const shown: (() => void)[] = [];
    for (const step of steps) {
      if (step === "show") shown.push(takeFiles.show("take", "blob:take")!);
      else if (step === "leave") shown.shift()!();
      else takeFiles.endUpload("take", step);
      settle();
    }
    expect(revoked).toEqual(released ? ["blob:take"] : []);
    expect(takeFiles.heldUrl("take")).toBe(released ? undefined : "blob:take");
  });

  it("is kept for a page that shows it again at once (a remount)", () => {
    const { takeFiles, revoked, settle } = files();
    takeFiles.adopt("take", "blob:take");
    const leave = takeFiles.show("take", "blob:take")!;
    takeFiles.endUpload("take", "saved");
    leave();
    const again = takeFiles.show("take", "blob:take");
    settle();
    expect(again).not.toBeNull();
    expect(revoked).toEqual([]);
    again!();
    settle();
    expect(revoked).toEqual(["blob:take"]);
  });

  it("is not shown once released, nor under another take or another address", () => {
    const { takeFiles, settle } = files();
    takeFiles.adopt("take", "blob:take");
    expect(takeFiles.show("other", "blob:take")).toBeNull();
    expect(takeFiles.show("take", "blob:stale")).toBeNull();
    takeFiles.endUpload("take", "saved");
    settle();
    expect(takeFiles.show("take", "blob:take")).toBeNull();
  });

  it("tells the upload's outcome to whoever shows the take, once", () => {
    const { takeFiles } = files();
    const heard: (string | undefined)[] = [];
    const stop = takeFiles.subscribe(() => heard.push(takeFiles.uploadState("take")));
    takeFiles.adopt("take", "blob:take");
    takeFiles.show("take", "blob:take");
    takeFiles.endUpload("take", "failed");
    takeFiles.endUpload("take", "saved");
    stop();
    expect(heard).toEqual(["running", "failed"]);
  });

  it("counts as uploading while any take's upload runs, whether or not a page shows it", () => {
    const { takeFiles } = files();
    const heard: boolean[] = [];
    takeFiles.subscribe(() => heard.push(takeFiles.uploading()));
    takeFiles.adopt("first", "blob:first");
    takeFiles.adopt("second", "blob:second");
    takeFiles.show("second", "blob:second");
    takeFiles.endUpload("first", "saved");
    takeFiles.endUpload("second", "failed");
    expect(heard).toEqual([true, true, true, false]);
  });
});
