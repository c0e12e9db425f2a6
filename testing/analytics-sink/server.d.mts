import type { Server } from "node:http";

export declare const DEFAULT_PORT: number;

export interface SinkRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  origin: string | null;
  contentType: string | null;
  /** Decoded: JSON where it parses, with the compressed parts of recordings unpacked. */
  body: unknown;
  receivedAt: number;
}

export interface AnalyticsSink {
  origin: string;
  server: Server;
  requests(): SinkRequest[];
  reset(): void;
  close(): Promise<void>;
}

export declare function decodeBody(
  raw: Buffer,
  query: URLSearchParams,
  contentType?: string,
): unknown;
export declare function startSink(options?: {
  port?: number;
  host?: string;
}): Promise<AnalyticsSink>;
