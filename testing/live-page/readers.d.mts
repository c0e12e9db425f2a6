/** The recorder the live view has installed ("webcodecs @ 30fps with 1 cameras"), or "none". */
export declare function installedRecorder(lines: readonly string[]): string;

/** Runs in the page: whether a video element can still load `address`. */
export declare function videoLoads(address: string): Promise<boolean>;
