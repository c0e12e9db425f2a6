// Small takes made with FFmpeg, once per run (the global setup), shared by every test file.
import { execFile } from "node:child_process";
import { mkdtemp, readFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

export interface TestMedia {
  /** VP9 WebM written to a pipe, so that it carries no duration (as a recorder's stream does). */
  webm: string;
  /** H.264 MP4 with its index up front. */
  mp4: string;
  /** A small JPEG thumbnail. */
  jpeg: string;
  /** Seconds of each take. */
  seconds: number;
  frameRate: number;
}

export const MEDIA_SECONDS = 3;
export const MEDIA_FRAME_RATE = 30;

async function ffmpeg(args: string[], stdoutFile?: string): Promise<void> {
  const base = ["-hide_banner", "-loglevel", "error", "-y"];
  if (!stdoutFile) {
    await run("ffmpeg", [...base, ...args]);
    return;
  }
  // Through a shell so that FFmpeg writes to a pipe it cannot seek back on.
  const quoted = [...base, ...args].map((arg) => `'${arg.replace(/'/g, "'\\''")}'`).join(" ");
  await run("sh", ["-c", `ffmpeg ${quoted} | cat > '${stdoutFile}'`]);
}

export async function makeTestMedia(): Promise<TestMedia & { dir: string }> {
  const dir = await mkdtemp(join(tmpdir(), "quorbis-e2e-media-"));
  const source = [
    "-f",
    "lavfi",
    "-i",
    `testsrc2=size=320x180:rate=${MEDIA_FRAME_RATE}:duration=${MEDIA_SECONDS}`,
  ];
  const webm = join(dir, "take.webm");
  const mp4 = join(dir, "take.mp4");
  const jpeg = join(dir, "thumb.jpg");
  await Promise.all([
    ffmpeg([...source, "-c:v", "libvpx-vp9", "-b:v", "200k", "-deadline", "realtime", "-f", "webm", "pipe:1"], webm),
    ffmpeg([...source, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "+faststart", mp4]),
    ffmpeg([...source, "-frames:v", "1", "-vf", "scale=160:90", jpeg]),
  ]);
  return { dir, webm, mp4, jpeg, seconds: MEDIA_SECONDS, frameRate: MEDIA_FRAME_RATE };
}

export const readBase64 = async (path: string) => (await readFile(path)).toString("base64");
