import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";

// The styling library stands in as a recorder: each code it is asked for becomes one element
// naming its text and whether it carries the logo, finished when the test says so.
const drawn: { options: Record<string, any>; finish: () => void }[] = [];
vi.mock("qr-code-styling", () => ({
  default: class {
    private finished!: () => void;
    private readonly done = new Promise<void>((resolve) => (this.finished = resolve));
    constructor(readonly options: Record<string, any>) {
      drawn.push({ options, finish: () => this.finished() });
    }
    append(target: HTMLElement) {
      const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
      svg.dataset.value = this.options.data;
      svg.dataset.logo = String(Boolean(this.options.image));
      target.append(svg);
    }
    getRawData() {
      return this.done;
    }
  },
}));

let logoLoads = true;
class FakeImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  set src(_url: string) {
    queueMicrotask(() => (logoLoads ? this.onload?.() : this.onerror?.()));
  }
}

const { QRCodeWithLogo } = await import("../../../src/Components/QRCodeWithLogo");

const shown = (container: HTMLElement) =>
  [...container.querySelectorAll("svg")].map((svg) => `${svg.dataset.value} logo=${svg.dataset.logo}`);
const settle = () => act(async () => {});

beforeEach(() => {
  drawn.length = 0;
  logoLoads = true;
  vi.stubGlobal("Image", FakeImage);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("the pairing QR code", () => {
  it.each([
    ["loads", true, "logo=true"],
    ["cannot be loaded", false, "logo=false"],
  ])("when the logo %s, shows the whole code of the URL once it is drawn", async (_case, loads, logo) => {
    logoLoads = loads;
    const { getByRole } = render(<QRCodeWithLogo value="https://host/connect/ABC" size={192} />);
    const box = getByRole("img", { name: "Pairing QR code" });
    expect(box.style.width).toBe("208px");
    expect(box.classList).toContain("ph-no-capture");
    await settle();
    expect(drawn[0]?.options).toMatchObject({ data: "https://host/connect/ABC", width: 192, qrOptions: { errorCorrectionLevel: "H" } });
    expect(shown(box)).toEqual([]);
    drawn[0]!.finish();
    await settle();
    expect(shown(box)).toEqual([`https://host/connect/ABC ${logo}`]);
  });

  it("drops a drawing overtaken by a new URL, and empties itself when unmounted", async () => {
    const { getByRole, rerender, unmount } = render(<QRCodeWithLogo value="https://host/connect/OLD" size={192} />);
    const box = getByRole("img", { name: "Pairing QR code" });
    await settle();
    rerender(<QRCodeWithLogo value="https://host/connect/NEW" size={192} />);
    await settle();
    drawn[1]!.finish();
    drawn[0]!.finish();
    await settle();
    expect(shown(box)).toEqual(["https://host/connect/NEW logo=true"]);
    unmount();
    expect(box.childElementCount).toBe(0);
  });
});
