import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  getBestRecordingCodec,
  H264_HIGH_CODEC_STRING,
  H264_MAIN_CODEC_STRING,
  VP9_CODEC_STRING,
} from "../../../src/recording/codecSupport";

type Answer = boolean | "throws";

/** An encoder that answers per codec string: VP9 is asked with the hardware preference only. */
function stubEncoder(answers: { vp9: Answer; h264: Answer }) {
  const isConfigSupported = vi.fn(async (config: VideoEncoderConfig) => {
    const answer = config.codec === VP9_CODEC_STRING ? answers.vp9 : answers.h264;
    if (answer === "throws") throw new Error("encoder gone");
    return { supported: answer, config };
  });
  vi.stubGlobal("VideoEncoder", { isConfigSupported });
  return isConfigSupported;
}

let log: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.spyOn(Navigator.prototype, "platform", "get").mockReturnValue("Linux x86_64");
  log = vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

const VP9_LINE =
  "[CodecSupport] Platform: Linux x86_64, selected: vp9 (hardware encoding available)";
const H264_LINE =
  "[CodecSupport] Platform: Linux x86_64, selected: h264 (VP9 hardware not available, using High profile)";
const SOFTWARE_VP9_LINE =
  "[CodecSupport] Platform: Linux x86_64, selected: vp9 (VP9 hardware and H.264 not available, using software VP9)";

describe("getBestRecordingCodec", () => {
  it.each([
    ["hardware VP9 accepted", { vp9: true, h264: true }, "vp9", VP9_CODEC_STRING, VP9_LINE],
    [
      "VP9 refused, H.264 accepted",
      { vp9: false, h264: true },
      "h264",
      H264_HIGH_CODEC_STRING,
      H264_LINE,
    ],
    ["both refused", { vp9: false, h264: false }, "vp9", VP9_CODEC_STRING, SOFTWARE_VP9_LINE],
    [
      "the question fails",
      { vp9: "throws", h264: true },
      "h264",
      H264_HIGH_CODEC_STRING,
      H264_LINE,
    ],
    [
      "the H.264 question fails",
      { vp9: false, h264: "throws" },
      "vp9",
      VP9_CODEC_STRING,
      SOFTWARE_VP9_LINE,
    ],
  ] as const)("%s → %s %s", async (_case, answers, codec, codecString, line) => {
    stubEncoder(answers);
    await expect(getBestRecordingCodec()).resolves.toEqual({ codec, codecString });
    expect(log).toHaveBeenCalledWith(line);
  });

  it("asks for hardware VP9 at 1080p60 first, then H.264 at the recorder's own size and rate", async () => {
    const isConfigSupported = stubEncoder({ vp9: false, h264: true });
    await getBestRecordingCodec({ width: 1280, height: 720, frameRate: 60 });
    expect(isConfigSupported.mock.calls.map(([config]) => config)).toEqual([
      {
        codec: "vp09.00.10.08",
        width: 1920,
        height: 1080,
        bitrate: 10_000_000,
        framerate: 60,
        hardwareAcceleration: "prefer-hardware",
      },
      { codec: "avc1.640028", width: 1280, height: 720, framerate: 60 },
    ]);
  });

  it("takes H.264 High when the web view has no encoder", async () => {
    vi.stubGlobal("VideoEncoder", undefined);
    await expect(getBestRecordingCodec()).resolves.toEqual({
      codec: "h264",
      codecString: H264_HIGH_CODEC_STRING,
    });
    expect(log).toHaveBeenCalledWith(H264_LINE);
  });

  it("takes H.264 Main on Windows without asking", async () => {
    vi.spyOn(Navigator.prototype, "platform", "get").mockReturnValue("Win32");
    const isConfigSupported = stubEncoder({ vp9: true, h264: true });
    await expect(getBestRecordingCodec()).resolves.toEqual({
      codec: "h264",
      codecString: H264_MAIN_CODEC_STRING,
    });
    expect(isConfigSupported).not.toHaveBeenCalled();
  });
});
