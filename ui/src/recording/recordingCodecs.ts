// What each codec of the encoder engine records as: the encoder's codec string when none was
// chosen, and the type of the finished file.
import { H264_HIGH_CODEC_STRING, VP9_CODEC_STRING } from "./codecSupport";
import type { RecordingCodec } from "./recorderMessages";

export const DEFAULT_CODEC_STRING: Readonly<Record<RecordingCodec, string>> = {
  vp9: VP9_CODEC_STRING,
  h264: H264_HIGH_CODEC_STRING,
};

export const RECORDING_MIME_TYPE: Readonly<Record<RecordingCodec, string>> = {
  vp9: "video/webm",
  h264: "video/mp4",
};
