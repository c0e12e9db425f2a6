// Renders a store hook inside its own query cache, on fake clocks: retries and deferred reads
// move only when a test advances them, never with the wall clock.
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, cleanup, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { vi } from "vitest";
import { createQueryClient } from "../../../src/lib/queryClient";
import { installNativeStandIn, type NativeStandIn } from "../sqlBridge";

/** Timers and the date are fake; setImmediate stays real, since jsdom's FileReader runs on it. */
export function useFakeClock(now = new Date(2026, 2, 16, 10, 0, 0)): void {
  vi.useFakeTimers({
    toFake: [
      "setTimeout",
      "clearTimeout",
      "setInterval",
      "clearInterval",
      "requestAnimationFrame",
      "cancelAnimationFrame",
      "Date",
    ],
    now,
  });
}

/**
 * What every store test starts from: the fake clock, a fresh native side at the migrated
 * schema, and a quiet console (the stores log every statement and every failure).
 */
export async function startStoreTest(): Promise<NativeStandIn> {
  useFakeClock();
  for (const level of ["log", "info", "warn", "error"] as const) {
    vi.spyOn(console, level).mockImplementation(() => {});
  }
  return installNativeStandIn();
}

/** Unmounts what the test rendered, then gives the real clock back. */
export function endStoreTest(): void {
  cleanup();
  vi.useRealTimers();
}

/**
 * Lets pending promises, and the renders they cause, run to their end. The query cache hands
 * its news to the screen with a zero-delay timer, which a fake clock runs one millisecond on
 * when it was set while the clock was moving.
 */
export async function settle(): Promise<void> {
  for (let turn = 0; turn < 5; turn += 1) {
    await act(async () => {
      await new Promise((resolve) => setImmediate(resolve));
      await vi.advanceTimersByTimeAsync(1);
    });
  }
}

/** Lets two animation frames pass, for what a component does "right after the frame". */
export async function frames(): Promise<void> {
  await act(() => vi.advanceTimersByTimeAsync(32));
  await settle();
}

/** Moves the fake clock on, running what falls due (a retry after a failure, for instance). */
export async function elapse(ms: number): Promise<void> {
  await act(() => vi.advanceTimersByTimeAsync(ms));
  await settle();
}

export function renderStore<T>(useStore: () => T, client: QueryClient = createQueryClient()) {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  return { ...renderHook(useStore, { wrapper }), client };
}

/**
 * Starts a store call and hands back its promise (wrapped, since an awaited promise of a promise
 * would wait for the inner one), for a test that looks at what happens meanwhile.
 */
export async function start<T>(call: () => Promise<T>): Promise<{ outcome: Promise<T> }> {
  let outcome!: Promise<T>;
  await act(async () => {
    outcome = call();
    outcome.catch(() => {});
  });
  return { outcome };
}

/** Runs a store call to its end, letting the clock run on for a retry it may need first. */
export async function run<T>(call: () => Promise<T>, retryAfterMs = 0): Promise<T> {
  const { outcome } = await start(call);
  if (retryAfterMs) await elapse(retryAfterMs);
  await act(async () => {
    await outcome.then(
      () => {},
      () => {},
    );
  });
  await settle();
  return outcome;
}

/**
 * Stores the exercises in this order (each id the name in lower case), and the lists in this
 * order with their members (exercise ids) in order.
 */
export function seedExercises(
  native: NativeStandIn,
  exercises: readonly string[],
  lists: Record<string, readonly string[]> = {},
): void {
  for (const [position, name] of exercises.entries()) {
    native.db.run("INSERT INTO exercises (id, name, display_order) VALUES (?, ?, ?)", [
      name.toLowerCase(),
      name,
      position + 1,
    ]);
  }
  for (const [listPosition, [list, members]] of Object.entries(lists).entries()) {
    native.db.run("INSERT INTO exercise_lists (id, name, display_order) VALUES (?, ?, ?)", [
      list.toLowerCase(),
      list,
      listPosition,
    ]);
    for (const [position, member] of members.entries()) {
      native.db.run(
        "INSERT INTO exercise_list_items (list_id, exercise_id, display_order) VALUES (?, ?, ?)",
        [list.toLowerCase(), member, position],
      );
    }
  }
}
