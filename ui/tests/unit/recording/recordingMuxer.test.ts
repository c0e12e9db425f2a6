import { beforeEach, describe, expect, it, vi } from "vitest";
import { createRecordingMuxer } from "../../../src/recording/recordingMuxer";

// Node has no WebCodecs; the muxer only needs a chunk's fields and bytes.
class FakeChunk {
  readonly duration = 33333;
  constructor(
    readonly type: "key" | "delta",
    readonly timestamp: number,
    private readonly data: Uint8Array,
  ) {}
  get byteLength(): number {
    return this.data.byteLength;
  }
  copyTo(target: Uint8Array): void {
    target.set(this.data);
  }
}

beforeEach(() => {
  vi.stubGlobal("EncodedVideoChunk", FakeChunk);
  vi.stubGlobal("EncodedAudioChunk", class {});
});

const PAYLOAD = [0xde, 0xad, 0xbe, 0xef, 0x51, 0x0b];

function chunk(timestamp: number, type: "key" | "delta"): EncodedVideoChunk {
  return new FakeChunk(type, timestamp, new Uint8Array(PAYLOAD)) as unknown as EncodedVideoChunk;
}

function indexOf(file: Uint8Array, text: string): number {
  return Buffer.from(file).indexOf(text, 0, "latin1");
}

describe("recording muxer", () => {
  it.each([
    {
      codec: "vp9",
      decoderConfig: { codec: "vp09.00.10.08", codedWidth: 64, codedHeight: 36 },
      // EBML header, then the WebM document type.
      check: (file: Uint8Array) => {
        expect([...file.subarray(0, 4)]).toEqual([0x1a, 0x45, 0xdf, 0xa3]);
        expect(indexOf(file, "webm")).toBeGreaterThan(0);
      },
    },
    {
      codec: "h264",
      decoderConfig: {
        codec: "avc1.640028",
        codedWidth: 64,
        codedHeight: 36,
        // An avcC record without parameter sets.
        description: new Uint8Array([1, 0x64, 0, 0x28, 0xff, 0xe0, 0]),
      },
      // The index ahead of the media, so the file plays before it is read to the end.
      check: (file: Uint8Array) => {
        expect(indexOf(file, "ftyp")).toBe(4);
        expect(indexOf(file, "moov")).toBeGreaterThan(0);
        expect(indexOf(file, "moov")).toBeLessThan(indexOf(file, "mdat"));
      },
    },
  ] as const)("finishes a $codec take as one file holding its frames", async (take) => {
    const muxer = await createRecordingMuxer({ codec: take.codec, fps: 30 });
    await muxer.add(chunk(0, "key"), { decoderConfig: take.decoderConfig });
    await muxer.add(chunk(33333, "delta"));
    const buffer = await muxer.finalize();

    expect(buffer).not.toBeNull();
    const file = new Uint8Array(buffer ?? new ArrayBuffer(0));
    take.check(file);
    expect(Buffer.from(file).indexOf(Buffer.from(PAYLOAD))).toBeGreaterThan(0);
  });
});
