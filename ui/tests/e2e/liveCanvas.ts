// The live view's canvas as the user sees it: its pixels, read in the page.
import type { Page } from "playwright-core";
import { colourName, type Rgb } from "./recordedVideo";

export interface Point {
  x: number;
  y: number;
}

/** The full-window canvas of the live view, named after the cameras it shows. */
export const liveCanvas = (desktop: Page) => desktop.getByRole("img", { name: /^Live view/ });

/** The colours at points of the canvas's own 1920 × 1080 picture, by name (see colourName). */
export async function canvasColours(desktop: Page, points: readonly Point[]): Promise<string[]> {
  const values = await liveCanvas(desktop).evaluate((canvas: HTMLCanvasElement, at) => {
    const probe = document.createElement("canvas");
    probe.width = 1;
    probe.height = 1;
    const context = probe.getContext("2d", { willReadFrequently: true })!;
    return at.map(({ x, y }) => {
      context.drawImage(canvas, x, y, 1, 1, 0, 0, 1, 1);
      const [r, g, b] = context.getImageData(0, 0, 1, 1).data;
      return [r, g, b] as [number, number, number];
    });
  }, points);
  return values.map((value: Rgb) => colourName(value));
}

/**
 * Resolves once the canvas's picture has changed from one animation frame to the next `changes`
 * times: the cameras' pictures move on it.
 */
export async function waitForCanvasChanges(desktop: Page, changes: number): Promise<void> {
  await liveCanvas(desktop).waitFor({ state: "visible", timeout: 60_000 });
  await liveCanvas(desktop).evaluate(
    (canvas: HTMLCanvasElement, wanted) =>
      new Promise<void>((resolve) => {
        // A small copy is enough: a camera's frame counter changes many of its pixels.
        const copy = document.createElement("canvas");
        copy.width = 192;
        copy.height = 108;
        const context = copy.getContext("2d", { willReadFrequently: true })!;
        let previous: Uint8ClampedArray | null = null;
        let seen = 0;
        const look = () => {
          context.drawImage(canvas, 0, 0, copy.width, copy.height);
          const now = context.getImageData(0, 0, copy.width, copy.height).data;
          if (previous && now.some((value, i) => value !== previous![i])) seen += 1;
          previous = now;
          if (seen >= wanted) resolve();
          else requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }),
    changes,
  );
}
