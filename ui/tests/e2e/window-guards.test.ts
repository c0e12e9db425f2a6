// The window's guards, as the core injects them into the interface's page: the browser's zoom keys,
// its commands for the page and a file dropped on the window do nothing of their own, while the
// page still sees every such event. Whether an event was kept from the browser is read off
// `defaultPrevented` once the event has been dispatched; what the page's own listeners saw while
// it was, by a listener of the test.
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { appForSuite } from "./harness";

const rig = appForSuite();
let page: Page;

beforeAll(async () => {
  page = rig.page;
  await page.evaluate(() => {
    const seen: { type: string; key?: string; event: Event; preventedBefore: boolean }[] = [];
    (window as unknown as { __seen: typeof seen }).__seen = seen;
    for (const type of ["keydown", "wheel", "dragover", "drop", "mouseup"]) {
      window.addEventListener(type, (event) =>
        seen.push({
          type,
          key: event instanceof KeyboardEvent ? event.key : undefined,
          event,
          preventedBefore: event.defaultPrevented,
        }),
      );
    }
  });
});

/** The events seen since the last call: kept from the browser or not, and as the page saw them. */
const takeSeenAll = () =>
  page.evaluate(() => {
    type Seen = { type: string; key?: string; event: Event; preventedBefore: boolean };
    const seen = (window as unknown as { __seen: Seen[] }).__seen;
    return seen.splice(0, seen.length).map(({ type, key, event, preventedBefore }) => ({
      type,
      key,
      prevented: event.defaultPrevented,
      preventedBefore,
    }));
  });
const takeSeen = async () =>
  (await takeSeenAll()).map(({ type, key, prevented }) => ({ type, key, prevented }));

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
      .toEqual([{ type: "wheel", key: undefined, prevented }]);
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
      { type: "dragover", key: undefined, prevented: files },
      { type: "drop", key: undefined, prevented: files },
    ]);
    expect(page.url()).toBe(url);
  });
});

describe("the browser's commands for the page", () => {
  it.each([
    ...["F5", "Shift+F5", "Control+F5", "Control+KeyR", "Control+Shift+KeyR"],
    ...["Control+KeyP", "Control+Shift+KeyP", "Control+KeyS", "Control+KeyU"],
    ...["Control+KeyF", "F3", "Shift+F3", "Control+KeyG", "Control+Shift+KeyG", "F7"],
    ...["Control+Shift+KeyI", "Control+Shift+KeyJ", "Control+Shift+KeyC", "F12"],
    ...["Control+KeyN", "Control+Shift+KeyN", "Control+KeyT", "Control+Shift+KeyT"],
    ...["Alt+ArrowLeft", "Alt+ArrowRight"],
    ...["Control+KeyH", "Control+KeyJ", "Control+Shift+KeyO", "Control+Shift+Delete", "Shift+Escape"],
  ])("%s is kept from the browser", async (keys) => {
    await takeSeenAll();
    await page.keyboard.press(keys);
    const keydowns = (await takeSeenAll()).filter((event) => event.type === "keydown");
    expect(keydowns.at(-1)).toMatchObject({ prevented: true });
    expect(keydowns.slice(0, -1).every((event) => !event.prevented)).toBe(true);
    // Some of these are the interface's own shortcuts too (Control with "s" opens the settings).
    await page.keyboard.press("Escape");
  });

  it.each(["F5", "Control+KeyR", "Control+KeyP"])(
    "%s is prevented only after the page's own listeners of the window had it",
    async (keys) => {
      await takeSeenAll();
      await page.keyboard.press(keys);
      const keydowns = (await takeSeenAll()).filter((event) => event.type === "keydown");
      expect(keydowns.at(-1)).toMatchObject({ prevented: true, preventedBefore: false });
    },
  );

  // Neighbours of the commands that stay the page's or the window's: closing the window among them.
  it.each([
    "Control+KeyW",
    "Control+KeyA",
    "Control+KeyC",
    "Control+KeyV",
    "Control+Alt+KeyR",
    "Meta+KeyR",
    "Alt+ArrowUp",
    "ArrowLeft",
    "KeyR",
    "Shift+KeyR",
    "Tab",
    "Backspace",
    "F11",
  ])("%s is left to the browser", async (keys) => {
    await takeSeenAll();
    await page.keyboard.press(keys);
    const keydowns = (await takeSeenAll()).filter((event) => event.type === "keydown");
    expect(keydowns.length).toBeGreaterThan(0);
    expect(keydowns.every((event) => !event.prevented)).toBe(true);
  });

  it("a key of a layout without Latin letters is matched by its place, as the browser does", async () => {
    await takeSeenAll();
    const prevented = await page.evaluate(() => {
      const press = (key: string, code: string) => {
        const event = new KeyboardEvent("keydown", {
          key,
          code,
          ctrlKey: true,
          bubbles: true,
          cancelable: true,
        });
        document.body.dispatchEvent(event);
        return event.defaultPrevented;
      };
      return { reload: press("к", "KeyR"), selectAll: press("ф", "KeyA") };
    });
    expect(prevented).toEqual({ reload: true, selectAll: false });
  });

  it.each([
    ["back", 3, true],
    ["forward", 4, true],
    ["middle", 1, false],
  ])("the mouse's %s button is kept from the browser: %s", async (_, button, prevented) => {
    await takeSeenAll();
    await page.evaluate((pressed) => {
      document.body.dispatchEvent(
        new MouseEvent("mouseup", { button: pressed, bubbles: true, cancelable: true }),
      );
    }, button);
    expect((await takeSeenAll()).filter((event) => event.type === "mouseup")).toMatchObject([
      { prevented },
    ]);
  });
});
