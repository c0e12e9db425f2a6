export interface Painter {
  fillStyle: unknown;
  fillRect(x: number, y: number, width: number, height: number): void;
}
export declare function paintTimecode(ctx: Painter, ms: number, width: number, height: number): void;
export declare function decodeTimecode(
  rgba: ArrayLike<number>,
  width: number,
  height: number,
): number | null;
