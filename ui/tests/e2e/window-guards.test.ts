// The window's guards, as the core injects them into the interface's page: the browser's zoom keys
// and a file dropped on the window do nothing of their own, while the page still sees every such
// event. Whether an event was kept from the browser is read off `defaultPrevented` by a listener
// of the test that runs after the guards.
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { appForSuite } from "./harness";

const rig = appForSuite();
let page: Page;

beforeAll(async () => {
  page = rig.page;
  await page.evaluate(() => {
    const seen: { type: string; key?: string; prevented: boolean }[] = [];
    (window as unknown as { __seen: typeof seen }).__seen = seen;
    for (const type of ["keydown", "wheel", "dragover", "drop"]) {
      window.addEventListener(type, (event) =>
        seen.push({
          type,
          key: event instanceof KeyboardEvent ? event.key : undefined,
          prevented: event.defaultPrevented,
        }),
      );
    }
  });
});

const takeSeen = () =>
  page.evaluate(() => {
    const seen = (window as unknown as { __seen: { type: string; prevented: boolean }[] }).__seen;
    return seen.splice(0, seen.length);
  });

describe("zoom keys", () => {
  it.each([
    ["Control+Equal", true],
    ["Control+Minus", true],
    ["Control+Digit0", true],
    ["Control+Shift+Equal", true],
    ["Meta+Equal", true],
    ["Control+Alt+Equal", false],
    ["Control+KeyA", false],
    ["Equal", false],
  ])("%s is kept from the browser: %s", async (keys, prevented) => {
    await takeSeen();
    await page.keyboard.press(keys);
    const keydowns = (await takeSeen()).filter((event) => event.type === "keydown");
    // The page sees the key either way; a modifier's own keydown is never held back.
    expect(keydowns.at(-1)).toMatchObject({ prevented });
    expect(keydowns.slice(0, -1).every((event) => !event.prevented)).toBe(true);
  });

  it.each([
    ["with Control", true],
    ["without", false],
  ])("the wheel %s is kept from the browser: %s", async (how, prevented) => {
    await takeSeen();
    await page.mouse.move(200, 200);
    if (how === "with Control") await page.keyboard.down("Control");
    await page.mouse.wheel(0, -120);
    if (how === "with Control") await page.keyboard.up("Control");
    await expect
      .poll(async () => (await takeSeen()).filter((event) => event.type === "wheel"))
      .toEqual([{ type: "wheel", prevented }]);
  });
});

describe("dropped files", () => {
  it.each([
    ["a file", true],
    ["text dragged inside the page", false],
  ])("dragging %s over the window and dropping it: kept from the browser %s", async (_, files) => {
    await takeSeen();
    const url = page.url();
    await page.evaluate((withFile) => {
      const data = new DataTransfer();
      if (withFile) data.items.add(new File(["not a page"], "take.webm", { type: "video/webm" }));
      else data.setData("text/plain", "a row");
      for (const type of ["dragover", "drop"]) {
        document.body.dispatchEvent(
          new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }),
        );
      }
    }, files);
    expect(await takeSeen()).toEqual([
      { type: "dragover", prevented: files },
      { type: "drop", prevented: files },
    ]);
    expect(page.url()).toBe(url);
  });
});
