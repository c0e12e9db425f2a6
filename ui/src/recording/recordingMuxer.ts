// One take's file, built in memory: encoded chunks in, the whole file out when it is finalised.
// VP9 goes into WebM, H.264 into MP4 with its index ahead of the media, so the file plays
// (and seeks) before it has been read to the end.
import {
  BufferTarget,
  EncodedPacket,
  EncodedVideoPacketSource,
  Mp4OutputFormat,
  Output,
  WebMOutputFormat,
} from "mediabunny";
import type { RecordingCodec } from "./recorderMessages";

export interface RecordingMuxerOptions {
  codec: RecordingCodec;
  fps: number;
  /** Called whenever bytes go into the file: the finalising of a long take is many writes. */
  onWrite?: () => void;
}

export interface RecordingMuxer {
  /** Chunks must be added in the order the encoder gave them, each after the last has settled. */
  add(chunk: EncodedVideoChunk, metadata?: EncodedVideoChunkMetadata): Promise<void>;
  /** The complete file, or null when the muxer produced none. */
  finalize(): Promise<ArrayBuffer | null>;
  /** Abandons the file unfinished. */
  cancel(): Promise<void>;
}

/** Resolves once the file's headers are written and the track takes chunks. */
export async function createRecordingMuxer(
  options: RecordingMuxerOptions,
): Promise<RecordingMuxer> {
  const target = new BufferTarget();
  const { onWrite } = options;
  if (onWrite) target.on("write", () => onWrite());
  const format =
    options.codec === "vp9"
      ? new WebMOutputFormat()
      : new Mp4OutputFormat({ fastStart: "in-memory" });
  const output = new Output({ format, target });
  const source = new EncodedVideoPacketSource(options.codec === "vp9" ? "vp9" : "avc");
  output.addVideoTrack(source, { frameRate: options.fps });
  await output.start();
  return {
    add: (chunk, metadata) => source.add(EncodedPacket.fromEncodedChunk(chunk), metadata),
    finalize: async () => {
      await output.finalize();
      return target.buffer;
    },
    cancel: () => output.cancel(),
  };
}
