// An export converts each take with FFmpeg, which takes what the machine's load makes it take: its
// end is waited for as long as the export goes on reporting progress. Only an export that stops
// reporting for the rig's patient wait without completing fails.
import type { Page } from "playwright-core";
import { WAIT_MS } from "./waits";

interface Counted {
  __exportReports: number;
}

/** Counts the page's "export-progress" events from now on: call it before the export starts. */
export async function countExportReports(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const counted = window as unknown as Counted;
    counted.__exportReports = 0;
    await window.__QUORBIS__!.event.listen("export-progress", () => {
      counted.__exportReports += 1;
    });
  });
}

/** Resolves once the export dialog shows the export complete. */
export async function exportCompletes(page: Page): Promise<void> {
  let reported = -1;
  let lastReport = Date.now();
  for (;;) {
    const { phase, reports } = await page.evaluate(() => ({
      phase: document.querySelector('[data-testid="export-dialog"]')?.getAttribute("data-phase"),
      reports: (window as unknown as Counted).__exportReports,
    }));
    if (phase === "complete") return;
    if (reports !== reported) [reported, lastReport] = [reports, Date.now()];
    else if (Date.now() - lastReport > WAIT_MS) {
      throw new Error(`the export stopped reporting in phase ${phase} after ${reports} reports`);
    }
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}
