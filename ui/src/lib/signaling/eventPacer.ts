// The channel service takes at most ten client events a second from one connection and drops the
// rest with an error; the desktop answers and trickles candidates for every phone over its one
// connection, so two phones pairing at once would lose some. Sends beyond the rate wait their
// turn, in order, instead of being dropped by the service.

/** The channel protocol's own limit on client events per connection. */
export const CLIENT_EVENTS_PER_SECOND = 10;
// The service counts by when events arrive, and two sent a second apart can arrive closer; the
// margin keeps network jitter from pushing an eleventh into its second.
const WINDOW_MS = 1_100;
/**
 * Ten seconds of sends: a queue longer than that holds answers nobody waits for any more, and
 * without a bound a busy channel member could make it grow for as long as the page runs.
 */
export const MAX_WAITING_SENDS = 100;

export interface EventPacer {
  /**
   * Runs `send` now when the rate allows, else once it does; sends keep their order. False when
   * the queue is full and the send is dropped.
   */
  send(send: () => void): boolean;
  /** Forgets every waiting send (the channel they were meant for is gone). */
  clear(): void;
}

export interface EventPacerOptions {
  limit?: number;
  now?: () => number;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

export function createEventPacer(options: EventPacerOptions = {}): EventPacer {
  const limit = options.limit ?? CLIENT_EVENTS_PER_SECOND;
  const now = options.now ?? (() => performance.now());
  const setTimer = options.setTimer ?? ((run, ms) => setTimeout(run, ms));
  const clearTimer = options.clearTimer ?? ((timer) => clearTimeout(timer as number));
  const sentAt: number[] = [];
  const waiting: (() => void)[] = [];
  let timer: unknown = null;

  const drain = () => {
    timer = null;
    const at = now();
    while (sentAt.length > 0 && at - sentAt[0]! >= WINDOW_MS) sentAt.shift();
    while (waiting.length > 0 && sentAt.length < limit) {
      sentAt.push(at);
      waiting.shift()!();
    }
    if (waiting.length > 0) timer = setTimer(drain, WINDOW_MS - (at - sentAt[0]!));
  };

  return {
    send(send) {
      if (waiting.length >= MAX_WAITING_SENDS) return false;
      waiting.push(send);
      if (timer === null) drain();
      return true;
    },
    clear() {
      waiting.length = 0;
      if (timer !== null) clearTimer(timer);
      timer = null;
    },
  };
}
