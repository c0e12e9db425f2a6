// The codec the encoder engine records with when the setting leaves it to us. VP9 in WebM is
// preferred where the machine encodes it in hardware; elsewhere H.264 High, unless the encoder
// refuses that too, in which case VP9 in software is the one choice left that it can still make.
import type { RecordingResolution } from "../lib/appSettings";
import type { RecordingCodec } from "./recorderMessages";
import { RESOLUTION_LADDER, rungFor } from "./resolutionLadder";

export const VP9_CODEC_STRING = "vp09.00.10.08";
export const H264_HIGH_CODEC_STRING = "avc1.640028";
export const H264_MAIN_CODEC_STRING = "avc1.4d4028";

export interface RecordingCodecChoice {
  codec: RecordingCodec;
  codecString: string;
}

export interface RecordingCodecOptions {
  /** The size the recording is made at; 1920 × 1080 unless a fixed resolution is set. */
  width?: number;
  height?: number;
  /** The recorder's frame rate; 30 unless given. */
  frameRate?: number;
}

/**
 * The largest size a recording at this resolution setting can have: the rung's own size for a
 * fixed one, 1920 × 1080 for "auto" (the worker may step down from there, never up).
 */
export function recordingSizeFor(resolution: RecordingResolution): {
  width: number;
  height: number;
} {
  const rung = rungFor(resolution === "auto" ? "1080p" : resolution) ?? RESOLUTION_LADDER[0]!;
  return { width: rung.width, height: rung.height };
}

// The hardware question is asked at the hardest configuration the recorder can be given, so a
// "yes" holds for every rung and both frame rates.
const VP9_HARDWARE_CONFIG: VideoEncoderConfig = {
  codec: VP9_CODEC_STRING,
  width: 1920,
  height: 1080,
  bitrate: 10_000_000,
  framerate: 60,
  hardwareAcceleration: "prefer-hardware",
};

function platformName(): string {
  return typeof navigator === "undefined" ? "unknown" : navigator.platform || "unknown";
}

async function isSupported(config: VideoEncoderConfig): Promise<boolean> {
  const answer = await VideoEncoder.isConfigSupported(config);
  return answer.supported === true;
}

export async function getBestRecordingCodec(
  options: RecordingCodecOptions = {},
): Promise<RecordingCodecChoice> {
  const platform = platformName();
  if (platform.startsWith("Win")) return { codec: "h264", codecString: H264_MAIN_CODEC_STRING };

  const h264 = (): RecordingCodecChoice => {
    console.log(
      `[CodecSupport] Platform: ${platform}, selected: h264 (VP9 hardware not available, using High profile)`,
    );
    return { codec: "h264", codecString: H264_HIGH_CODEC_STRING };
  };

  if (typeof VideoEncoder === "undefined") return h264();
  let vp9Hardware: boolean;
  try {
    vp9Hardware = await isSupported(VP9_HARDWARE_CONFIG);
  } catch (error) {
    console.warn("[CodecSupport] Encoder support check failed:", error);
    return h264();
  }
  if (vp9Hardware) {
    console.log(
      `[CodecSupport] Platform: ${platform}, selected: vp9 (hardware encoding available)`,
    );
    return { codec: "vp9", codecString: VP9_CODEC_STRING };
  }
  // The encoder has answered, so H.264 is taken only on its word; a failed question counts as
  // a refusal here.
  const h264Supported = await isSupported({
    codec: H264_HIGH_CODEC_STRING,
    width: options.width ?? 1920,
    height: options.height ?? 1080,
    framerate: options.frameRate ?? 30,
  }).catch((error: unknown) => {
    console.warn("[CodecSupport] Encoder support check failed:", error);
    return false;
  });
  if (h264Supported) return h264();
  console.log(
    `[CodecSupport] Platform: ${platform}, selected: vp9 (VP9 hardware and H.264 not available, using software VP9)`,
  );
  return { codec: "vp9", codecString: VP9_CODEC_STRING };
}
