// Keeps one recorder prepared for what the live view shows, and turns its output into the state
// the live view and the recording workflow read. A take is never disturbed: whatever changes
// while it records or is being finished is applied once its file is in.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { toast } from "sonner";
import type {
  HardwareAcceleration,
  RecordingCodec as RecordingCodecSetting,
  RecordingEngine,
  RecordingResolution,
} from "../lib/appSettings";
import { getLogger } from "../lib/logger";
import { errorText } from "../lib/nativeBridge";
import { invoke } from "../lib/nativeInvoke";
import { getBestRecordingCodec, recordingSizeFor } from "../recording/codecSupport";
import { formatRecordingSummary, judgeEncoderFigures } from "../recording/encoderFigures";
import {
  effectiveRecordingEngine,
  recorderConfigKey,
  RECORDING_CANVAS_HEIGHT,
  RECORDING_CANVAS_WIDTH,
  type Recorder,
  type RecorderFailure,
} from "../recording/recorder";
import { RecorderController } from "../recording/RecorderController";
import { RecorderControllerMR } from "../recording/RecorderControllerMR";
import type { RecordingCodec, WorkerToMainStatus } from "../recording/recorderMessages";
import { calculateVideoLayout } from "../utils/videoLayout";

const logger = getLogger("CFR_RECORDING");

// A picture that arrives (or changes shape) after the last change of cameras or settings must
// still get a recorder: these are the element's moments of becoming drawable.
const READY_EVENTS = ["loadeddata", "playing", "resize"] as const;
const PROGRESS_LOG_MS = 5000;
// One toast for a press waiting on the recorder, so it can be taken back when the wait ends.
const PREPARING_TOAST_ID = "recorder-preparing";

export interface UseCFRRecordingOptions {
  frameRate: number;
  recordingEngine: RecordingEngine;
  recordingResolution: RecordingResolution;
  recordingCodec: RecordingCodecSetting;
  hardwareAcceleration: HardwareAcceleration;
  recordingBitrateMbps: number;
  videoRefs: RefObject<Map<string, HTMLVideoElement>>;
  /** The effective cameras, in layout order. */
  cameras: readonly string[];
  /** The active layout. */
  layout: string;
  /** Shared with the live view: set when the running take is to be discarded. */
  cancelRef: RefObject<boolean>;
  /**
   * The settings the recorder is built from are still being read: no recorder is prepared yet,
   * but one is coming, so a start asked for now waits for it.
   */
  waitForSettings?: boolean;
}

export interface CFRRecording {
  isRecording: boolean;
  recordedBlob: Blob | null;
  recordingStartTime: Date | null;
  /** Seconds. */
  recordingDuration: number;
  recordingStatus: WorkerToMainStatus | null;
  /** A stop was requested and the take's file has not arrived yet. */
  isFinishing: boolean;
  /**
   * True when the take started. Asked while the recorder is still being prepared, it settles
   * once the recorder is ready (true: the take started then) or the wait has ended without one.
   */
  startRecording(): Promise<boolean>;
  /** Takes back a start that waits for the recorder; false when none was waiting. */
  cancelPendingStart(): boolean;
  stopRecording(): Promise<void>;
  clearRecording(): void;
  requestEncoderStatus(): void;
  engine: RecordingEngine;
}

function logToFile(message: string): void {
  // The wrapper has logged a failure already; a lost log line must not disturb the recording.
  invoke("log_to_file", { level: "info", message }).catch(() => {});
}

function reportPreparationFailure(error: unknown): void {
  console.error("[CFR_RECORDING] Failed to initialize recorder:", error);
  toast.error("Recording setup failed", {
    description:
      "The video encoder could not be set up. Check the recording settings (codec, " +
      "resolution, hardware acceleration) or try again.",
  });
}

function reportNotReady(): void {
  logger.error("Recorder not initialized when trying to start");
  toast.error("Recording not ready", {
    description: "Camera not connected. Try reconnecting.",
  });
}

function reportUnfinishedTake(failure: RecorderFailure, fileKept: boolean): void {
  logger.error("Recording could not be finished", { message: failure.message, fileKept });
  toast.error("Recording could not be finished", {
    description: fileKept
      ? "The recorder stopped responding after it had delivered the video, so the take was kept."
      : "The recorder stopped responding before the video was complete, so nothing was kept. " +
        "Please record again.",
  });
}

/** A take the recorder closed without a whole file: `cutShortAtMs` when part of it was kept. */
function reportDamagedTake(status: WorkerToMainStatus, fileKept: boolean): void {
  const { cutShortAtMs, videoDurationMs } = status;
  if (fileKept) {
    logger.error("Recording cut short", { cutShortAtMs, videoDurationMs });
    toast.error("Recording cut short", {
      description:
        "The video encoder failed during the take. Only the part recorded before then was kept.",
    });
    return;
  }
  logger.error("Recording could not be saved", { videoDurationMs });
  toast.error("Recording could not be saved", {
    description:
      "The recorder could not complete the video, so nothing was kept. Please record again.",
  });
}

function sameElements(a: readonly HTMLVideoElement[], b: readonly HTMLVideoElement[]): boolean {
  return a.length === b.length && a.every((element, index) => element === b[index]);
}

interface WatchedVideos {
  elements: HTMLVideoElement[];
  detach: () => void;
}

export function useCFRRecording(options: UseCFRRecordingOptions): CFRRecording {
  const {
    frameRate,
    recordingEngine,
    recordingResolution,
    recordingCodec,
    hardwareAcceleration,
    recordingBitrateMbps,
    videoRefs,
    cameras,
    layout,
    cancelRef,
    waitForSettings = false,
  } = options;
  const engine = effectiveRecordingEngine(recordingEngine);

  const [isRecording, setIsRecording] = useState(false);
  const [recordedBlob, setRecordedBlob] = useState<Blob | null>(null);
  const [recordingStartTime, setRecordingStartTime] = useState<Date | null>(null);
  const [recordingDuration, setRecordingDuration] = useState(0);
  const [recordingStatus, setRecordingStatus] = useState<WorkerToMainStatus | null>(null);
  const [isFinishing, setIsFinishing] = useState(false);
  // Bumped to run the preparation again: a camera's picture became ready, a take ended or the
  // recorder failed.
  const [readinessTick, setReadinessTick] = useState(0);
  const [rebuildTick, setRebuildTick] = useState(0);

  const recorderRef = useRef<Recorder | null>(null);
  const keyRef = useRef<string | null>(null);
  const pendingKeyRef = useRef<string | null>(null);
  const generationRef = useRef(0);
  const isRecordingRef = useRef(false);
  // From the start until the take is over: its file (and, for the encoder engine, its closing
  // figures) has arrived. The recorder is not rebuilt while it is set.
  const takeOpenRef = useRef(false);
  // The open take's file has arrived (and may have been filed since).
  const takeFileRef = useRef(false);
  // The open take was cancelled; the shared flag is cleared as its file arrives.
  const takeCancelledRef = useRef(false);
  const startTimeRef = useRef<Date | null>(null);
  // When the open take's stop was asked for: an unfinished file holds nothing recorded after it.
  const stopTimeRef = useRef<number | null>(null);
  const progressTimerRef = useRef<ReturnType<typeof setInterval> | null>(null);
  const watchedRef = useRef<WatchedVideos | null>(null);
  // Cameras are there, but their picture or the settings are not yet, so no preparation could
  // start: one will as soon as they are.
  const awaitingRef = useRef(false);
  // A start asked for while the recorder was being prepared, settled once that is over.
  const pendingStartRef = useRef<((started: boolean) => void) | null>(null);
  const latestRef = useRef({ frameRate, cameraCount: cameras.length });
  latestRef.current = { frameRate, cameraCount: cameras.length };

  const stopProgressLog = () => {
    if (progressTimerRef.current !== null) clearInterval(progressTimerRef.current);
    progressTimerRef.current = null;
  };

  const endTake = () => {
    if (!takeOpenRef.current) return;
    takeOpenRef.current = false;
    setRebuildTick((tick) => tick + 1);
  };

  /** Starts the take on a ready recorder; false (told in a toast) when it refuses. */
  const beginTake = (recorder: Recorder): boolean => {
    try {
      const start = new Date();
      cancelRef.current = false;
      recorder.start();
      startTimeRef.current = start;
      stopTimeRef.current = null;
      isRecordingRef.current = true;
      takeOpenRef.current = true;
      takeFileRef.current = false;
      takeCancelledRef.current = false;
      setRecordingStartTime(start);
      setRecordedBlob(null);
      setRecordingDuration(0);
      setIsRecording(true);
      const iso = start.toISOString();
      const { frameRate: fps, cameraCount } = latestRef.current;
      console.log(`[CFR_RECORDING] Started at ${iso}`);
      logToFile(
        `[CFR_RECORDING] Recording started at ${iso}, engine=${recorder.engine}, fps=${fps}, cameras=${cameraCount}`,
      );
      stopProgressLog();
      progressTimerRef.current = setInterval(() => {
        const seconds = Math.round((Date.now() - start.getTime()) / 1000);
        console.log(`[CFR_RECORDING] Recording status: ${seconds}s`);
      }, PROGRESS_LOG_MS);
      return true;
    } catch (error) {
      logger.error("Failed to start recording", { error });
      toast.error("Failed to start recording", { description: errorText(error) });
      return false;
    }
  };
  const beginTakeRef = useRef(beginTake);
  beginTakeRef.current = beginTake;

  /** Ends the wait of a start asked for early: on the recorder now ready, or with none. */
  const settlePendingStart = (recorder: Recorder | null) => {
    const settle = pendingStartRef.current;
    if (!settle) return;
    pendingStartRef.current = null;
    toast.dismiss(PREPARING_TOAST_ID);
    settle(recorder ? beginTakeRef.current(recorder) : false);
  };

  // Watches the effective cameras' elements for readiness; the map is a ref, so the elements
  // are compared after every render instead of being named as dependencies.
  useEffect(() => {
    const elements = cameras
      .map((id) => videoRefs.current?.get(id))
      .filter((video): video is HTMLVideoElement => video !== undefined);
    const watched = watchedRef.current;
    if (watched && sameElements(watched.elements, elements)) return;
    watched?.detach();
    const onReady = () => setReadinessTick((tick) => tick + 1);
    for (const element of elements) {
      for (const name of READY_EVENTS) element.addEventListener(name, onReady);
    }
    watchedRef.current = {
      elements,
      detach: () => {
        for (const element of elements) {
          for (const name of READY_EVENTS) element.removeEventListener(name, onReady);
        }
      },
    };
  });

  useEffect(
    () => () => {
      generationRef.current += 1;
      pendingKeyRef.current = null;
      settlePendingStart(null);
      stopProgressLog();
      recorderRef.current?.destroy();
      recorderRef.current = null;
      keyRef.current = null;
      watchedRef.current?.detach();
      watchedRef.current = null;
    },
    [],
  );

  const cameraKey = cameras.join("\n");
  useEffect(() => {
    if (isRecordingRef.current || takeOpenRef.current) {
      console.log("[CFR_RECORDING] Skipping recorder reinitialization during active recording");
      return;
    }
    // Passed no cameras until then, so nothing is torn down meanwhile.
    if (waitForSettings) {
      awaitingRef.current = true;
      return;
    }
    awaitingRef.current = false;
    if (cameras.length === 0) {
      generationRef.current += 1;
      pendingKeyRef.current = null;
      keyRef.current = null;
      recorderRef.current?.destroy();
      recorderRef.current = null;
      if (pendingStartRef.current) {
        settlePendingStart(null);
        reportNotReady();
      }
      return;
    }
    const videos = videoRefs.current ?? new Map<string, HTMLVideoElement>();
    const layouts = calculateVideoLayout(
      cameras,
      videos,
      layout,
      RECORDING_CANVAS_WIDTH,
      RECORDING_CANVAS_HEIGHT,
    );
    if (layouts.length === 0) {
      awaitingRef.current = true;
      return;
    }
    const key = recorderConfigKey({
      engine,
      frameRate,
      recordingResolution,
      recordingCodec,
      hardwareAcceleration,
      recordingBitrateMbps,
      layout,
      layouts,
    });
    // A preparation already under way for this very picture will install it; starting another
    // would only throw the first one's work away.
    if (pendingKeyRef.current === key) return;
    if (pendingKeyRef.current === null && recorderRef.current && keyRef.current === key) return;

    const generation = ++generationRef.current;
    recorderRef.current?.destroy();
    recorderRef.current = null;
    keyRef.current = null;
    pendingKeyRef.current = key;
    const current = () => generationRef.current === generation;

    const onChunk = (blob: Blob, unfinished = false) => {
      if (!current()) return;
      takeFileRef.current = true;
      setRecordedBlob(blob);
      setIsFinishing(false);
      const start = startTimeRef.current;
      const end = (unfinished ? stopTimeRef.current : null) ?? Date.now();
      let duration = 0;
      if (start) {
        duration = (end - start.getTime()) / 1000;
        setRecordingDuration(duration);
      }
      const summary = `blob size: ${blob.size}, duration: ${duration.toFixed(2)}s`;
      if (cancelRef.current) {
        cancelRef.current = false;
        takeCancelledRef.current = true;
        console.log(`[CFR_RECORDING] Cancelled, ${summary}`);
      } else {
        console.log(`[CFR_RECORDING] Stopped, ${summary}`);
      }
      // The encoder engine's closing figures follow the file; its take ends with them. An
      // unfinished file is followed by the recorder's failure, which ends the take and says so.
      if (engine === "mediarecorder" && !unfinished) endTake();
    };

    const onStatus = (status: WorkerToMainStatus) => {
      if (!current()) return;
      setRecordingStatus(status);
      logToFile(formatRecordingSummary(status));
      if (status.videoDurationMs === undefined) return;
      // The closing status of a take: judged once, here, not at every poll of the figures.
      setIsFinishing(false);
      const fileKept = takeFileRef.current;
      const { cutShortAtMs } = status;
      if (cutShortAtMs !== undefined) setRecordingDuration(cutShortAtMs / 1000);
      else if (status.videoDurationMs > 0) setRecordingDuration(status.videoDurationMs / 1000);
      const cancelled = cancelRef.current || takeCancelledRef.current;
      cancelRef.current = false;
      // Whatever the figures say: a take that was not cancelled and is not whole is told of.
      const damaged =
        takeOpenRef.current && !cancelled && (!fileKept || cutShortAtMs !== undefined);
      const verdict = judgeEncoderFigures(status);
      if (verdict.kind === "failed") {
        logger.error("Recording failed: encoder issue", {
          message: verdict.message,
          framesProduced: status.framesProduced,
          framesEncoded: status.framesEncoded,
          framesDropped: status.framesDropped,
          dropRate: verdict.dropRatePercent,
          platform: navigator.platform,
          userAgent: navigator.userAgent,
        });
        // A damaged take's own toast says what became of it.
        if (!damaged) {
          toast.error("Recording failed: video encoder issue", {
            description: "The recording may not have saved. Try recording again.",
          });
        }
      } else if (verdict.kind === "dropped") {
        console.warn(
          `[CFR_RECORDING] Warning: ${verdict.dropped} frames dropped (${verdict.dropRatePercent}%)`,
        );
      }
      if (damaged) {
        reportDamagedTake(status, fileKept);
        if (!fileKept) {
          startTimeRef.current = null;
          setRecordingStartTime(null);
        }
      }
      endTake();
    };

    // The recorder is of no more use: a new one is prepared, and a take it held ends here with
    // whatever file it had delivered.
    const onFailure = (recorder: Recorder, failure: RecorderFailure) => {
      if (!current() || recorderRef.current !== recorder) return;
      recorderRef.current = null;
      keyRef.current = null;
      recorder.destroy();
      if (!takeOpenRef.current) {
        console.warn(
          `[CFR_RECORDING] Recorder lost while idle (${failure.message}), preparing anew`,
        );
        setRebuildTick((tick) => tick + 1);
        return;
      }
      stopProgressLog();
      isRecordingRef.current = false;
      cancelRef.current = false;
      setIsRecording(false);
      setIsFinishing(false);
      if (failure.kind === "start") {
        startTimeRef.current = null;
        setRecordingStartTime(null);
        reportPreparationFailure(failure.message);
      } else {
        reportUnfinishedTake(failure, takeFileRef.current);
      }
      endTake();
    };

    const prepare = async () => {
      let recorder: Recorder | null = null;
      try {
        if (engine === "webcodecs") {
          const choice: { codec: RecordingCodec; codecString?: string } =
            recordingCodec === "auto"
              ? await getBestRecordingCodec({
                  ...recordingSizeFor(recordingResolution),
                  frameRate,
                })
              : { codec: recordingCodec };
          if (!current()) return;
          recorder = new RecorderController({
            width: RECORDING_CANVAS_WIDTH,
            height: RECORDING_CANVAS_HEIGHT,
            fps: frameRate,
            codec: choice.codec,
            codecString: choice.codecString,
            bitrate: recordingBitrateMbps > 0 ? recordingBitrateMbps * 1_000_000 : undefined,
            gopSeconds: 2,
            resolution: recordingResolution,
            hardwareAcceleration,
          });
        } else {
          recorder = new RecorderControllerMR({
            width: RECORDING_CANVAS_WIDTH,
            height: RECORDING_CANVAS_HEIGHT,
            fps: frameRate,
          });
        }
        for (const placed of layouts) {
          const video = videos.get(placed.uuid);
          if (video) {
            recorder.addCamera(placed.uuid, video, placed.x, placed.y, placed.width, placed.height);
          }
        }
        const prepared = recorder;
        prepared.onChunk = onChunk;
        prepared.onStatus = onStatus;
        prepared.onFailure = (failure) => onFailure(prepared, failure);
        await recorder.init();
        if (!current() || isRecordingRef.current) {
          recorder.destroy();
          if (current()) pendingKeyRef.current = null;
          return;
        }
        recorderRef.current = recorder;
        keyRef.current = key;
        pendingKeyRef.current = null;
        console.log(`[CFR_RECORDING] Initialized ${engine} recorder @ ${frameRate}fps`);
        settlePendingStart(recorder);
      } catch (error) {
        recorder?.destroy();
        if (!current()) return;
        pendingKeyRef.current = null;
        settlePendingStart(null);
        reportPreparationFailure(error);
      }
    };
    void prepare();
    // `cameras` is read through `cameraKey`; the ticks rerun this for readiness, a take's end and
    // a failed recorder.
  }, [
    waitForSettings,
    cameraKey,
    layout,
    frameRate,
    engine,
    recordingResolution,
    recordingCodec,
    hardwareAcceleration,
    recordingBitrateMbps,
    readinessTick,
    rebuildTick,
  ]);

  const cancelPendingStart = useCallback((): boolean => {
    if (!pendingStartRef.current) return false;
    console.log("[CFR_RECORDING] Start taken back while the recorder was being prepared");
    settlePendingStart(null);
    return true;
  }, []);

  const startRecording = useCallback(async (): Promise<boolean> => {
    const recorder = recorderRef.current;
    if (recorder) return beginTakeRef.current(recorder);
    if (pendingStartRef.current) {
      cancelPendingStart();
      return false;
    }
    if (pendingKeyRef.current === null && !awaitingRef.current) {
      reportNotReady();
      return false;
    }
    console.log("[CFR_RECORDING] Start asked for while the recorder is being prepared");
    toast.info("Preparing the recorder…", {
      id: PREPARING_TOAST_ID,
      description: "Recording starts as soon as it is ready. Press Space again to cancel.",
      duration: Number.POSITIVE_INFINITY,
    });
    return new Promise<boolean>((settle) => {
      pendingStartRef.current = settle;
    });
  }, [cancelPendingStart]);

  const stopRecording = useCallback(async (): Promise<void> => {
    stopProgressLog();
    const recorder = recorderRef.current;
    if (!recorder) {
      console.error("[CFR_RECORDING] Recorder not initialized");
      return;
    }
    try {
      setIsFinishing(true);
      stopTimeRef.current = Date.now();
      recorder.stop();
      isRecordingRef.current = false;
      setIsRecording(false);
      console.log("[CFR_RECORDING] Stopped");
      logToFile("[CFR_RECORDING] Recording stopped");
    } catch (error) {
      logger.error("Failed to stop recording", { error });
      // No file will come for a stop that never reached the recorder: left finishing, the take
      // would hold the live view (and every later rebuild) for the rest of the session.
      isRecordingRef.current = false;
      setIsRecording(false);
      setIsFinishing(false);
      endTake();
    }
  }, []);

  const clearRecording = useCallback(() => {
    setRecordedBlob(null);
    startTimeRef.current = null;
    setRecordingStartTime(null);
    setRecordingDuration(0);
    setRecordingStatus(null);
    console.log("[CFR_RECORDING] Cleared");
  }, []);

  const requestEncoderStatus = useCallback(() => {
    const recorder = recorderRef.current;
    if (recorder?.engine === "webcodecs") recorder.requestStatus();
  }, []);

  return {
    isRecording,
    recordedBlob,
    recordingStartTime,
    recordingDuration,
    recordingStatus,
    isFinishing,
    startRecording,
    cancelPendingStart,
    stopRecording,
    clearRecording,
    requestEncoderStatus,
    engine,
  };
}
