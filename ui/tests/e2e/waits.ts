/**
 * How long a test waits for what the app is sure to do in the end (a page shown, a line logged, a
 * file written): the time a loaded two-core machine may need, so that only what never happens
 * fails. Waiting costs nothing when things go fast.
 */
export const WAIT_MS = 120_000;
