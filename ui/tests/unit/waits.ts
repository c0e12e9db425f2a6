/**
 * The cap for a unit test's wait on something asynchronous (a render of the kit's primitives, a
 * dynamic import, a chain of promises): a guard against a hang, not an expectation of speed, so
 * it allows for a loaded two-core machine. Well inside the suite's 120 s test timeout.
 */
export const WAIT = { timeout: 60_000 };
