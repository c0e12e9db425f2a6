// A time stamp painted into a video frame so that the receiving side can read it back after
// encoding, scaling and decoding: a strip along the bottom tenth of the picture, cut into 48 equal
// cells, each black (0) or white (1). The first 44 cells hold the milliseconds since the epoch,
// most significant bit first; the last 4 hold 15 minus the sum of its eleven 4-bit groups, modulo
// 16, so a misread strip (all black, all white, smeared) gives null instead of a wrong time.
// Positions are fractions of the picture, so the strip survives scaling that keeps the aspect.
//
// Both functions are self-contained (no imports, no closures), so a test may hand their source
// to a page with `Function.prototype.toString`.

/** Paints `ms` into the bottom strip of a 2D context of the given size. */
export function paintTimecode(ctx, ms, width, height) {
  const cells = 48;
  const timeBits = 44;
  const stripHeight = Math.max(8, Math.round(height * 0.1));
  const top = height - stripHeight;
  const bits = [];
  let nibbleSum = 0;
  for (let i = timeBits - 1; i >= 0; i -= 1) bits.push(Math.floor(ms / 2 ** i) % 2);
  for (let n = 0; n < timeBits / 4; n += 1) nibbleSum += Math.floor(ms / 2 ** (4 * n)) % 16;
  const check = 15 - (nibbleSum % 16);
  for (let i = 3; i >= 0; i -= 1) bits.push(Math.floor(check / 2 ** i) % 2);
  for (let i = 0; i < cells; i += 1) {
    const x0 = Math.round((i * width) / cells);
    const x1 = Math.round(((i + 1) * width) / cells);
    ctx.fillStyle = bits[i] ? "#ffffff" : "#000000";
    ctx.fillRect(x0, top, x1 - x0, stripHeight);
  }
}

/**
 * Reads the time stamp from RGBA pixels (an ImageData's `data`) of the given size; null when the
 * strip cannot be read.
 */
export function decodeTimecode(rgba, width, height) {
  const cells = 48;
  const timeBits = 44;
  const stripHeight = Math.max(8, Math.round(height * 0.1));
  const top = height - stripHeight;
  // Only the middle of each cell is sampled: edges blur under compression and scaling.
  const y0 = Math.floor(top + stripHeight / 4);
  const y1 = Math.ceil(top + (stripHeight * 3) / 4);
  const bits = [];
  for (let i = 0; i < cells; i += 1) {
    const left = (i * width) / cells;
    const cell = width / cells;
    const x0 = Math.floor(left + cell / 4);
    const x1 = Math.max(x0 + 1, Math.ceil(left + (cell * 3) / 4));
    let sum = 0;
    let count = 0;
    for (let y = y0; y < y1; y += 1) {
      for (let x = x0; x < x1; x += 1) {
        const p = (y * width + x) * 4;
        sum += 0.299 * rgba[p] + 0.587 * rgba[p + 1] + 0.114 * rgba[p + 2];
        count += 1;
      }
    }
    bits.push(count > 0 && sum / count > 127 ? 1 : 0);
  }
  let ms = 0;
  for (let i = 0; i < timeBits; i += 1) ms = ms * 2 + bits[i];
  let check = 0;
  for (let i = timeBits; i < cells; i += 1) check = check * 2 + bits[i];
  let nibbleSum = 0;
  for (let n = 0; n < timeBits / 4; n += 1) nibbleSum += Math.floor(ms / 2 ** (4 * n)) % 16;
  return 15 - (nibbleSum % 16) === check ? ms : null;
}
