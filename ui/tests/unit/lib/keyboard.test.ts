import { afterEach, describe, expect, it } from "vitest";
import { isModalDialogOpen, isTypingInTextField } from "../../../src/lib/keyboard";

afterEach(() => {
  document.body.innerHTML = "";
});

function keyIn(html: string): KeyboardEvent {
  document.body.innerHTML = html;
  const target = document.querySelector("[data-target]") ?? document.body;
  let received: KeyboardEvent | undefined;
  window.addEventListener("keydown", (event) => (received = event), { capture: true, once: true });
  target.dispatchEvent(new KeyboardEvent("keydown", { key: "l", bubbles: true }));
  return received!;
}

describe("isTypingInTextField", () => {
  it.each([
    ["a search field", '<input data-target type="search">', true],
    ["an input without a type", "<input data-target>", true],
    ["a number field", '<input data-target type="number">', true],
    ["a password field", '<input data-target type="password">', true],
    ["a text area", "<textarea data-target></textarea>", true],
    ["an editable element", '<div contenteditable="true"><span data-target>x</span></div>', true],
    ["a check box", '<input data-target type="checkbox">', false],
    ["a slider", '<input data-target type="range">', false],
    ["a radio button", '<input data-target type="radio">', false],
    ["a button", "<button data-target>Go</button>", false],
    [
      "an element editing was switched off for",
      '<div contenteditable="false" data-target></div>',
      false,
    ],
    ["the page itself", "<p>text</p>", false],
  ])("a key in %s gives %s", (_case, html, typing) => {
    expect(isTypingInTextField(keyIn(html))).toBe(typing);
  });
});

describe("isModalDialogOpen", () => {
  it.each([
    ["an open dialog", '<div role="dialog" data-state="open"></div>', true],
    ["an open alert dialog", '<div role="alertdialog" data-state="open"></div>', true],
    ["an open select list", '<div role="listbox" data-state="open"></div>', true],
    ["a closed dialog", '<div role="dialog" data-state="closed"></div>', false],
    ["a list box without state", '<div role="listbox"></div>', false],
    ["an open menu", '<div role="menu" data-state="open"></div>', true],
    ["a closed menu", '<div role="menu" data-state="closed"></div>', false],
    ["nothing", "<main></main>", false],
  ])("%s gives %s", (_case, html, open) => {
    document.body.innerHTML = html;
    expect(isModalDialogOpen()).toBe(open);
  });
});
