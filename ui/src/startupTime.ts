// Imported first by the entry module: the clock is read before anything else is set up, and the
// console bridge is in place before any other module writes a line.
import { initConsoleLogger } from "./lib/consoleBridge";

export const STARTUP_TIME: number = performance.now();

initConsoleLogger();
