// A recorded take read back with FFmpeg's own tools, as any player would read it: its streams,
// its packets in file order, and single decoded pictures.
import { execFile } from "node:child_process";
import { promisify } from "node:util";

const run = promisify(execFile);

export interface ProbedStream {
  kind: string;
  codec: string;
  width?: number;
  height?: number;
  /** "30/1" and the like. */
  frameRate?: string;
}

export interface ProbedPacket {
  /** Presentation time in seconds. */
  pts: number;
  key: boolean;
}

export interface ProbedVideo {
  /** FFmpeg's demuxer names, e.g. "matroska,webm" or "mov,mp4,m4a,3gp,3g2,mj2". */
  format: string;
  streams: ProbedStream[];
  /** The first video stream's packets in the order the file holds them. */
  packets: ProbedPacket[];
}

interface FfprobeOutput {
  format?: { format_name?: string };
  streams?: Array<{
    codec_type?: string;
    codec_name?: string;
    width?: number;
    height?: number;
    r_frame_rate?: string;
  }>;
  packets?: Array<{ pts_time?: string; flags?: string }>;
}

async function ffprobe(path: string, args: string[]): Promise<FfprobeOutput> {
  const { stdout } = await run("ffprobe", ["-v", "error", "-of", "json", ...args, path], {
    maxBuffer: 64 * 1024 * 1024,
  });
  return JSON.parse(stdout) as FfprobeOutput;
}

export async function probeVideo(path: string): Promise<ProbedVideo> {
  const [whole, packets] = await Promise.all([
    ffprobe(path, ["-show_format", "-show_streams"]),
    ffprobe(path, ["-select_streams", "v:0", "-show_entries", "packet=pts_time,flags"]),
  ]);
  return {
    format: whole.format?.format_name ?? "",
    streams: (whole.streams ?? []).map((stream) => ({
      kind: stream.codec_type ?? "",
      codec: stream.codec_name ?? "",
      width: stream.width,
      height: stream.height,
      frameRate: stream.r_frame_rate,
    })),
    packets: (packets.packets ?? []).map((packet) => ({
      pts: Number(packet.pts_time),
      key: (packet.flags ?? "").startsWith("K"),
    })),
  };
}

export interface RgbPicture {
  width: number;
  height: number;
  /** Three bytes a pixel, rows top to bottom. */
  rgb: Buffer;
}

/** The picture shown at `seconds`, decoded to raw RGB at the file's own size. */
export async function decodePicture(
  path: string,
  seconds: number,
  size: { width: number; height: number },
): Promise<RgbPicture> {
  const { stdout } = await run(
    "ffmpeg",
    ["-v", "error", "-ss", String(seconds), "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"],
    { encoding: "buffer", maxBuffer: 64 * 1024 * 1024 },
  );
  const expected = size.width * size.height * 3;
  if (stdout.length !== expected) {
    throw new Error(`decoded ${stdout.length} bytes at ${seconds} s, expected ${expected}`);
  }
  return { ...size, rgb: stdout };
}

export type Rgb = readonly [number, number, number];

export function pixel(picture: RgbPicture, x: number, y: number): Rgb {
  const at = (Math.round(y) * picture.width + Math.round(x)) * 3;
  return [picture.rgb[at]!, picture.rgb[at + 1]!, picture.rgb[at + 2]!];
}

/**
 * The painted colour a pixel shows, by name, after compression has had its way with it; anything
 * unclear is reported with its values so that a failure says what was there instead.
 */
export function colourName([r, g, b]: Rgb): string {
  if (r < 50 && g < 50 && b < 50) return "black";
  if (r > 150 && g < 100 && b < 100) return "red";
  if (g > 150 && r < 100 && b < 100) return "green";
  return `rgb(${r}, ${g}, ${b})`;
}
