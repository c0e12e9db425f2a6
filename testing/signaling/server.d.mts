import type { EventEmitter } from "node:events";

export declare const API_PATH: string;
export declare const CONNECT_PATH: string;
export declare const SUPPORT_PATH: string;
export declare const MAX_API_BODY_BYTES: number;
export declare const MAX_REQUEST_LOG: number;
export declare const MAX_FRAME_LOG: number;
export declare const MAX_EVENT_DATA_BYTES: number;
export declare const MAX_MESSAGE_BYTES: number;
export declare const CLIENT_EVENTS_PER_SECOND: number;
export declare const MAX_SESSIONS: number;

export interface StartOptions {
  hosts?: string[];
  port?: number;
  tls?: boolean;
  certDir?: string;
  key?: string;
  appSecret?: string;
  controlPort?: number | null;
  allowedOrigins?: string[] | ((origin: string) => boolean);
  sessionTtlMs?: number;
  activityTimeout?: number;
  pongTimeoutMs?: number;
  maxMessageBytes?: number;
  announceIntervalMs?: number;
  /** The clock in milliseconds: session lifetimes, the client events' rate, log times. */
  now?: () => number;
}

/** One scripted answer: a status (with an optional Retry-After and body), or a cut connection. */
export type ScriptStep =
  | { status: number; retryAfter?: string | number; body?: unknown }
  | { drop: true };

export type ScriptedRoute = "create" | "keepalive" | "auth";

export interface RequestEntry {
  seq: number;
  at: number;
  method: string;
  path: string;
  origin: string | null;
  /** 0 when the connection was cut. */
  status: number;
  body: unknown;
}

export interface FrameEntry {
  seq: number;
  at: number;
  direction: "in" | "out";
  socketId: string;
  /** The frame, or its beginning when `truncated`. */
  text: string;
  truncated?: true;
  /** Why a frame from the client was not acted on; such a frame is logged as an excerpt. */
  refused?: string;
  event?: string;
  channel?: string;
}

export interface SessionEntry {
  code: string;
  createdAt: number;
  lastSeen: number;
  keepalives: number;
  expired: boolean;
  sameNetwork: boolean;
}

export interface ChannelEntry {
  name: string;
  subscribers: number;
  members: { id: string; info: unknown; connections: number }[];
}

export interface DropFilter {
  socketId?: string;
  channel?: string;
  userId?: string;
}

export interface Control extends EventEmitter {
  /** Base address of the control API over HTTP, or null when it was not started. */
  url: string | null;
  requests(): RequestEntry[];
  frames(): FrameEntry[];
  clearLogs(): void;
  sessions(): SessionEntry[];
  channels(): ChannelEntry[];
  script(route: ScriptedRoute, steps: ScriptStep[]): void;
  clearScripts(): void;
  expire(code: string): boolean;
  setSameNetwork(code: string, value: boolean): boolean;
  channelName(code: string): string;
  trigger(channel: string, event: string, data: unknown): number;
  addMember(channel: string, userId: string, info?: Record<string, unknown>): boolean;
  kick(channel: string, userId: string): boolean;
  drop(filter?: DropFilter): number;
  on(event: "request", listener: (entry: RequestEntry) => void): this;
  on(event: "frame", listener: (entry: FrameEntry) => void): this;
}

export interface SignalingStandIn {
  origin: string;
  port: number;
  key: string;
  /** The PEM certificate served, or null without TLS. */
  certificate: string | null;
  control: Control;
  close(): Promise<void>;
}

export declare function start(options?: StartOptions): Promise<SignalingStandIn>;
