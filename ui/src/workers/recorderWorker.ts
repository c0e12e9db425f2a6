// The recorder worker: the engine wired to this worker's own globals. Messages are only queued
// here; handling them inside onmessage with awaits would let a later message overtake an
// earlier one.
import {
  createRecorderEngine,
  type CompositeContext,
  type RecorderCanvas,
} from "../recording/recorderEngine";
import type { RecorderInMsg, RecorderOutMsg } from "../recording/recorderMessages";
import { createRecordingMuxer } from "../recording/recordingMuxer";

// The app's type library is the window's; this is all of the worker scope the worker uses.
interface RecorderWorkerScope {
  onmessage: ((event: MessageEvent<RecorderInMsg>) => void) | null;
  postMessage(message: RecorderOutMsg): void;
}

interface OffscreenRecorderCanvas extends RecorderCanvas {
  readonly canvas: OffscreenCanvas;
  readonly context: CompositeContext;
}

const scope = self as unknown as RecorderWorkerScope;

// Timers are too coarse for 60 fps on some platforms; a message to ourselves comes back as soon
// as the event loop is free.
const clock = new MessageChannel();
const ticks: Array<() => void> = [];
clock.port1.onmessage = () => ticks.shift()?.();

const engine = createRecorderEngine<OffscreenRecorderCanvas>({
  createCanvas(width, height) {
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext("2d", { alpha: false });
    if (!context) throw new Error("No 2D context for the recording canvas");
    return { canvas, context };
  },
  createVideoFrame: (surface, timestamp) => new VideoFrame(surface.canvas, { timestamp }),
  createEncoder: (callbacks) =>
    new VideoEncoder({ output: callbacks.output, error: callbacks.error }),
  createMuxer: createRecordingMuxer,
  now: () => performance.now(),
  scheduleTick(tick) {
    ticks.push(tick);
    clock.port2.postMessage(null);
  },
  post: (message) => scope.postMessage(message),
  console,
  userAgent: navigator.userAgent,
  holdLifeline: (name) =>
    new Promise<void>((held, refused) => {
      // The lock goes back only when this worker ends, however it ends.
      navigator.locks
        .request(name, () => {
          held();
          return new Promise<never>(() => {});
        })
        .catch(refused);
    }),
});

scope.onmessage = (event) => engine.receive(event.data);
