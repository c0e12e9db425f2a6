export declare function socketPath(dir: string, port: number): string;
/**
 * Serves DIR/PORT.sock for each port, relayed to 127.0.0.1:PORT; resolves with a function that
 * closes them and cuts the connections still open.
 */
export declare function serveLoopbackPorts(
  dir: string,
  ports: readonly number[],
): Promise<() => Promise<unknown>>;
