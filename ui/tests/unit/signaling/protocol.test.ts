import { describe, expect, it } from "vitest";
import {
  channelName,
  decodeBase64Sdp,
  encodeSdp,
  insertBandwidthLines,
  isValidSessionCode,
  makeSenderId,
  offerSdp,
  parseSignal,
  streamConstraintProfile,
} from "../../../src/lib/signaling/protocol";
import { retryDelayMs } from "../../../src/lib/signaling/sessionApi";

const OWN = "viewer-abcdefghi";
const candidate = { candidate: "candidate:1 1 udp 1 10.0.0.2 5000 typ host", sdpMid: "0" };
const offer = { type: "offer", sdp: "djA=", _encoded: true };

describe("incoming messages", () => {
  it.each([
    ["button-tapped", { type: "button-tapped", senderId: "p", cameraId: "c1" }, { type: "button-tapped" }],
    ["network-mismatch", { type: "network-mismatch", senderId: "p", cameraId: "c1" }, { type: "network-mismatch" }],
    ["network-resolved", { type: "network-resolved", senderId: "p" }, { type: "network-resolved" }],
    ["camera-ready", { type: "camera-ready", senderId: "p", cameraId: "c1" }, { type: "camera-ready", cameraId: "c1" }],
    [
      "offer",
      { type: "offer", senderId: "p", cameraId: "c1", data: { offer } },
      { type: "offer", cameraId: "c1", offer },
    ],
    [
      "ice-candidate",
      { type: "ice-candidate", senderId: "p", cameraId: "c1", data: { candidate } },
      { type: "ice-candidate", cameraId: "c1", candidate },
    ],
    [
      "a message addressed to the desktop",
      { type: "camera-ready", senderId: "p", cameraId: "c1", targetCameraId: "owner" },
      { type: "camera-ready", cameraId: "c1" },
    ],
    ["the desktop's own message echoed back", { type: "camera-ready", senderId: OWN, cameraId: "c1" }, null],
    ["a message sent as the owner", { type: "button-tapped", senderId: "p", cameraId: "owner" }, null],
    [
      "a message addressed to another camera",
      { type: "offer", senderId: "p", cameraId: "c1", targetCameraId: "c2", data: { offer } },
      null,
    ],
    ["camera-ready without a camera id", { type: "camera-ready", senderId: "p" }, null],
    ["camera-ready with an empty camera id", { type: "camera-ready", senderId: "p", cameraId: "" }, null],
    ["an offer without its description", { type: "offer", senderId: "p", cameraId: "c1", data: {} }, null],
    ["an offer without data", { type: "offer", senderId: "p", cameraId: "c1" }, null],
    [
      "a candidate that is not an object",
      { type: "ice-candidate", senderId: "p", cameraId: "c1", data: { candidate: "x" } },
      null,
    ],
    ["an unknown type", { type: "stream-constraints", senderId: "p", cameraId: "c1" }, null],
    ["no type", { senderId: "p", cameraId: "c1" }, null],
    ["not an object", "camera-ready", null],
    ["null", null, null],
  ])("%s", (_name, raw, expected) => {
    expect(parseSignal(raw, OWN)).toEqual(expected);
  });

  it("takes a camera id such as __proto__ as plain text", () => {
    expect(parseSignal({ type: "camera-ready", senderId: "p", cameraId: "__proto__" }, OWN)).toEqual({
      type: "camera-ready",
      cameraId: "__proto__",
    });
  });
});

describe("stream constraints by recording resolution", () => {
  it.each([
    ["1080p", 1920, 1080, 5_000_000],
    ["720p", 1280, 720, 3_000_000],
    ["auto", 1280, 720, 3_000_000],
    ["540p", 960, 540, 2_000_000],
    ["360p", 640, 360, 1_200_000],
    ["240p", 426, 240, 700_000],
  ] as const)("%s", (resolution, maxWidth, maxHeight, maxBitrateBps) => {
    expect(streamConstraintProfile(resolution)).toEqual({
      maxWidth,
      maxHeight,
      maxBitrateBps,
      maxFrameRate: 30,
    });
  });
});

describe("bandwidth lines of the answer", () => {
  const answer = [
    "v=0",
    "o=- 1 2 IN IP4 127.0.0.1",
    "s=-",
    "t=0 0",
    "m=audio 9 UDP/TLS/RTP/SAVPF 111",
    "c=IN IP4 0.0.0.0",
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97",
    "c=IN IP4 0.0.0.0",
    "a=mid:1",
    "m=video 9 UDP/TLS/RTP/SAVPF 98",
    "a=mid:2",
    "",
  ].join("\r\n");

  it.each([
    [5_000_000, "b=AS:5000\r\nb=TIAS:5000000\r\n"],
    [700_000, "b=AS:700\r\nb=TIAS:700000\r\n"],
    [1_499, "b=AS:200\r\nb=TIAS:1499\r\n"],
    [250_600, "b=AS:251\r\nb=TIAS:250600\r\n"],
  ])("%i bits per second go right after the first video m-line", (bitrate, lines) => {
    const firstVideo = "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n";
    const at = answer.indexOf(firstVideo) + firstVideo.length;
    expect(insertBandwidthLines(answer, bitrate)).toBe(answer.slice(0, at) + lines + answer.slice(at));
  });

  it.each([
    ["no video m-line", "v=0\r\nm=audio 9 RTP/AVP 0\r\n", 3_000_000],
    ["a video m-line without its CRLF", "v=0\r\nm=video 9 RTP/AVP 96", 3_000_000],
    ["a line that only contains the m-line text", "v=0\r\na=x m=video 9\r\n", 3_000_000],
    ["a zero bitrate", answer, 0],
  ])("leaves the SDP unchanged with %s", (_name, sdp, bitrate) => {
    expect(insertBandwidthLines(sdp, bitrate)).toBe(sdp);
  });

  it("also finds a video m-line at the very start", () => {
    expect(insertBandwidthLines("m=video 9 X 96\r\na=y\r\n", 3_000_000)).toBe(
      "m=video 9 X 96\r\nb=AS:3000\r\nb=TIAS:3000000\r\na=y\r\n",
    );
  });
});

describe("session descriptions", () => {
  const sdp = "v=0\r\ns=Kamera ü\r\n";

  it("encodes to base64 and back unchanged", () => {
    expect(encodeSdp(sdp)).toBe(Buffer.from(sdp, "utf8").toString("base64"));
    expect(decodeBase64Sdp(encodeSdp(sdp))).toBe(sdp);
  });

  it.each([
    ["encoded", { sdp: Buffer.from(sdp).toString("base64"), _encoded: true }, sdp],
    ["plain", { sdp }, sdp],
    ["flagged as not encoded", { sdp, _encoded: false }, sdp],
    ["encoded but empty", { sdp: "", _encoded: true }, ""],
    ["without SDP", {}, ""],
  ])("reads an offer that is %s", (_name, description, expected) => {
    expect(offerSdp(description)).toBe(expected);
  });

  it.each([
    ["not base64", "v=0 not base64!"],
    ["not UTF-8 inside", Buffer.from([0xff, 0xfe, 0x00]).toString("base64")],
  ])("refuses an encoded offer that is %s", (_name, encoded) => {
    expect(() => offerSdp({ sdp: encoded, _encoded: true })).toThrow();
  });
});

describe("session codes", () => {
  it.each([
    ["letters, digits, - and _", "Ab3-x_9", true],
    ["64 characters", "a".repeat(64), true],
    ["65 characters", "a".repeat(65), false],
    ["empty", "", false],
    ["a slash", "abc/../x", false],
    ["a query", "abc?x=1", false],
    ["a dot", "abc.def", false],
    ["a blank", "abc def", false],
    ["a non-ASCII letter", "abcé", false],
    ["a number", 123456, false],
    ["nothing", undefined, false],
  ])("%s: %s", (_name, code, valid) => {
    expect(isValidSessionCode(code)).toBe(valid);
  });

  it("names the session's presence channel", () => {
    expect(channelName("Ab3-x_9")).toBe("presence-session.Ab3-x_9");
  });
});

it("makes sender ids of viewer- and nine base-36 characters", () => {
  expect(makeSenderId()).toMatch(/^viewer-[0-9a-z]{9}$/);
  expect(makeSenderId(() => 0.9999)).toBe("viewer-zzzzzzzzz");
});

describe("the wait after a 429", () => {
  it.each([
    ["3", 0, 3_000],
    ["0", 2, 0],
    [" 12", 0, 12_000],
    ["5.5", 0, 5_000],
    ["7 seconds", 1, 7_000],
    [null, 0, 2_000],
    [null, 1, 4_000],
    [null, 2, 8_000],
    ["", 1, 4_000],
    ["Wed, 21 Oct 2026 07:28:00 GMT", 2, 8_000],
    ["soon", 0, 2_000],
  ])("Retry-After %j on attempt %i waits %i ms", (header, attempt, wait) => {
    expect(retryDelayMs(header, attempt)).toBe(wait);
  });
});
