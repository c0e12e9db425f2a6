export declare const CHANNEL_PREFIX: string;
export declare const MAX_SESSIONS: number;

export interface Session {
  code: string;
  secret: string;
  createdAt: number;
  lastSeen: number;
  keepalives: number;
  expired: boolean;
  sameNetwork: boolean;
}

export interface SessionStore {
  /** Undefined while the store holds MAX_SESSIONS. */
  create(): Session | undefined;
  /** Milliseconds until the oldest session lapses and makes room; 0 when there is room. */
  msUntilRoom(): number;
  live(code: string): Session | undefined;
  owns(code: string, secret: unknown): boolean;
  keepAlive(code: string, secret: unknown): "ok" | "missing" | "forbidden";
  expire(code: string): boolean;
  setSameNetwork(code: string, value: boolean): boolean;
  list(): Omit<Session, "secret">[];
}

export declare function createSessionStore(options: {
  ttlMs: number;
  now?: () => number;
}): SessionStore;
export declare function sessionCodeOf(channelName: unknown): string | undefined;
