export interface JoinOptions {
  /** The stand-in's origin, "https://127.0.0.1:PORT". */
  origin: string;
  key: string;
  /** The session code; the member joins "presence-session." + code. */
  code: string;
  /** Names the member: one client id, one member id, on every connection. */
  clientId: string;
  connections?: number;
  /** The stand-in's PEM certificate; null without TLS. */
  certificate?: string | null;
}

export interface Flood {
  stop(): Promise<{ sent: number; short: number }>;
}

export interface ChannelMember {
  userId: string;
  connections: number;
  refused(): number;
  send(messages: unknown[]): Promise<void>;
  flood(options: { perSecond: number; message(index: number): unknown }): Flood;
  close(): Promise<void>;
}

export declare function joinChannel(options: JoinOptions): Promise<ChannelMember>;

export declare function floodThroughControl(options: {
  control: import("./server.mjs").Control;
  channel: string;
  perSecond: number;
  message(index: number): unknown;
}): Flood;
