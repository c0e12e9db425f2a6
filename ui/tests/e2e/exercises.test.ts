// The exercise management on the settings page against a real core: names entered in the page,
// order changed by dragging with the mouse, deletes answered in the native confirmation, and the
// active list followed by the library and by the chooser.
import { beforeAll, describe, expect, inject, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { appForSuite, dialogsAsked, exerciseChooser, queueDialogAnswers, takeToast } from "./harness";
import { readSettingsFile, sqlSelect } from "./takes";

const rig = appForSuite();
let page: Page;
const chooserModule = inject("pageBundles").exerciseChooser;

beforeAll(async () => {
  page = rig.page;
  await page.goto(`${rig.core.origin}/settings?section=exercises`);
  await page.getByRole("tab", { name: "Exercises" }).waitFor();
});

const settingsFile = () => readSettingsFile(rig.core);
const exerciseNames = async () =>
  (
    await sqlSelect<{ name: string }>(
      page,
      "SELECT name FROM exercises WHERE id != 'other' ORDER BY display_order",
    )
  ).map((row) => row.name);
const listOrder = async () =>
  (await sqlSelect<{ id: string }>(page, "SELECT id FROM exercise_lists ORDER BY display_order"))
    .map((row) => row.id);
const memberOrder = async (listId: string) =>
  (
    await sqlSelect<{ exercise_id: string }>(
      page,
      "SELECT exercise_id FROM exercise_list_items WHERE list_id = ? ORDER BY display_order",
      [listId],
    )
  ).map((row) => row.exercise_id);

// Each toast goes by itself after a few seconds: it is looked for among those the page showed.
const toast = (title: string) => takeToast(page, title);
const exerciseRow = (name: string) =>
  page.locator("li[data-exercise-id]").filter({ has: page.getByText(name, { exact: true }) });
const listsColumn = () => page.getByRole("region", { name: "Lists" });
const membersColumn = () => page.getByRole("region", { name: "Members" });
const row = (column: Locator, id: string) => column.locator(`[data-row-id="${id}"]`);
const rowIds = (column: Locator) =>
  column
    .locator("[data-row-id]")
    .evaluateAll((rows) => rows.map((entry) => entry.getAttribute("data-row-id")));

/** Opens the inline field, enters the name, and waits until it has been accepted. */
async function enter(button: string, placeholder: string, text: string) {
  await page.getByRole("button", { name: button }).click();
  const field = page.getByPlaceholder(placeholder);
  await field.fill(text);
  await field.press("Enter");
  await field.waitFor({ state: "detached" });
}

/** Holds the row's handle, moves onto the target row in small steps, and lets go. */
async function drag(source: Locator, target: Locator) {
  const handle = (await source.getByRole("button").first().boundingBox())!;
  const onto = (await target.boundingBox())!;
  const x = handle.x + handle.width / 2;
  await page.mouse.move(x, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(x, onto.y + onto.height / 2, { steps: 15 });
  await page.mouse.up();
}

/** What a freshly mounted chooser offers: the active list's name, then its rows. */
async function chooserShows(): Promise<string[]> {
  await page.evaluate(chooserModule);
  await page.evaluate(() => {
    const scope = window as unknown as {
      __exerciseChooser: { mountChooser(): () => void };
      __closeChooser?: () => void;
    };
    scope.__closeChooser = scope.__exerciseChooser.mountChooser();
  });
  const dialog = exerciseChooser(page);
  await dialog.waitFor();
  const shown = await dialog.evaluate((node) => [
    [...node.querySelectorAll("span")].find((s) => s.textContent === "Active list")
      ?.nextElementSibling?.textContent ?? "",
    ...[...node.querySelectorAll("li > button > span:first-child")].map((s) => s.textContent ?? ""),
  ]);
  await page.evaluate(() => (window as unknown as { __closeChooser(): void }).__closeChooser());
  await dialog.waitFor({ state: "detached" });
  return shown;
}

describe("exercise management", () => {
  it("adds exercises and renames one in the page's own dialog", async () => {
    for (const name of ["Squat", "Lunge", "Plank"]) {
      await enter("New exercise", "Exercise name", name);
      await toast(`Added "${name}"`);
    }
    await exerciseRow("Plank").getByRole("button", { name: "Rename exercise" }).click();
    const dialog = page.getByRole("dialog", { name: "Rename exercise" });
    await dialog.getByRole("textbox").fill("Side plank");
    await dialog.getByRole("button", { name: "Rename" }).click();
    await toast('Renamed to "Side plank"');
    await expect.poll(exerciseNames).toEqual(["Squat", "Lunge", "Side plank"]);
    await page.getByRole("heading", { name: "Exercises (3)" }).waitFor();
  });

  it("makes lists, fills one and reorders lists and members by dragging", async () => {
    await page.getByRole("tab", { name: "Lists" }).click();
    await enter("New list...", "List name", "Knee");
    await toast('Added list "Knee"');
    await enter("New list...", "List name", "Hip");
    await page.getByRole("heading", { name: "Exercises in Hip" }).waitFor();
    await row(listsColumn(), "knee").getByRole("button", { name: "Knee" }).click();
    for (const name of ["squat", "lunge", "side plank"]) {
      await enter("Add existing", "Type exercise name...", name);
    }
    await expect.poll(() => memberOrder("knee")).toEqual(["squat", "lunge", "plank"]);

    await drag(row(membersColumn(), "plank"), row(membersColumn(), "squat"));
    await expect.poll(() => memberOrder("knee")).toEqual(["plank", "squat", "lunge"]);
    await expect.poll(() => rowIds(membersColumn())).toEqual(["plank", "squat", "lunge"]);

    await drag(row(listsColumn(), "hip"), row(listsColumn(), "knee"));
    await expect.poll(listOrder).toEqual(["hip", "knee"]);
    await expect.poll(() => rowIds(listsColumn())).toEqual(["hip", "knee"]);
  });

  it("the star makes a list active for the library and the chooser", async () => {
    await row(listsColumn(), "knee").getByRole("button", { name: "Set as active list" }).click();
    await toast('Active list set to "Knee"');
    await expect.poll(async () => (await settingsFile()).activeListId).toBe("knee");
    expect(await chooserShows()).toEqual(["Knee", "Side plank", "Squat", "Lunge"]);

    await page.getByRole("link", { name: /Library/ }).click();
    await page.waitForURL("**/library");
    await expect
      .poll(() => page.getByTestId("sidebar-exercise").allTextContents())
      .toEqual(["Side plank", "Squat", "Lunge"].map((name) => expect.stringContaining(name)));
    await page.getByRole("button", { name: "Knee" }).click();
    await page.waitForURL("**/settings?section=exercises&exerciseView=lists");
    await row(listsColumn(), "knee").getByText("Active").waitFor();
  });

  it("deletes only after the confirmation, and a cancelled one deletes nothing", async () => {
    await page.getByRole("tab", { name: "Exercises" }).click();
    await queueDialogAnswers(rig.core, false, true);
    await exerciseRow("Lunge").getByRole("button", { name: "Delete exercise" }).click();
    await exerciseRow("Squat").getByRole("button", { name: "Delete exercise" }).click();
    await toast('Deleted "Squat"');
    // The two questions are asked one after the other, so the declined one has ended by now.
    expect(await exerciseNames()).toEqual(["Lunge", "Side plank"]);
    expect(await memberOrder("knee")).toEqual(["plank", "lunge"]);
    const asked = await dialogsAsked(rig.core);
    const questions = asked.map(({ kind, args }) => [kind, (args as { message?: string }).message]);
    expect(questions).toEqual([
      ["confirm", 'Delete "Lunge" everywhere? Existing videos will keep their reference.'],
      ["confirm", 'Delete "Squat" everywhere? Existing videos will keep their reference.'],
    ]);
  });

  it("deleting the active list clears it, for the library and the chooser too", async () => {
    await page.getByRole("tab", { name: "Lists" }).click();
    await queueDialogAnswers(rig.core, true);
    await row(listsColumn(), "knee").getByRole("button", { name: "Delete list" }).click();
    await toast('Deleted list "Knee"');
    await expect.poll(async () => "activeListId" in (await settingsFile())).toBe(false);
    await expect.poll(() => rowIds(listsColumn())).toEqual(["hip"]);
    await page.getByRole("heading", { name: "Exercises in Hip" }).waitFor();

    // The same name gives the same id again; the new list is not the active one.
    await enter("New list...", "List name", "Knee");
    await page.getByRole("heading", { name: "Exercises in Knee" }).waitFor();
    await enter("Add existing", "Type exercise name...", "Lunge");
    await expect.poll(() => memberOrder("knee")).toEqual(["lunge"]);
    expect(await chooserShows()).toEqual(["All Exercises", "Lunge", "Side plank"]);
    await page.getByRole("link", { name: /Library/ }).click();
    await page.getByRole("button", { name: "All Exercises" }).waitFor();
  });
});
