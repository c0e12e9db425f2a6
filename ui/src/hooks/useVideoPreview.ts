// Playback, trim, keys and flags of the review page. The element is driven through its events
// only; the hook never trusts a duration that is not a finite positive number, because a WebM
// written as a stream reports Infinity until it has been played or seeked to its end.
import { useCallback, useEffect, useRef, useState } from "react";
import { captureEvent } from "../lib/analytics";
import { isModalDialogOpen, isTypingInTextField } from "../lib/keyboard";
import {
  DEFAULT_PLAYBACK_SPEED,
  getNextPlaybackSpeed,
  isValidPlaybackSpeed,
  type PlaybackSpeed,
} from "../lib/playbackSpeed";
import type { Video } from "../lib/records";
import { reviewKeyAction, reviewKeyPhase } from "../utils/reviewKeys";
import {
  clampTrimEnd,
  clampTrimStart,
  FRAME_STEP_S,
  loadedTrim,
  roundTenth,
  SHIFT_STEP_S,
  snapTrimToPlayhead,
  stepPlayhead,
  timeAtPointer,
  TRIM_FLASH_MS,
  TRIM_SAVE_DELAY_MS,
  usableDuration,
  type TrimPair,
} from "../utils/trimRange";
import { getSettingsAsync } from "./useSettings";

/** Far past the end of any take: seeking there makes the element work out its duration. */
const PROBE_SEEK_S = Number.MAX_SAFE_INTEGER;

export interface PreviewStore {
  getVideo(id: string): Promise<Video | null>;
  saveTrimSelection(id: string, trimStart: number, trimEnd: number): Promise<void>;
  saveVideoComment(id: string, comment: string | null): Promise<void>;
  updateVideoExercise(id: string, exerciseId: string | null): Promise<void>;
}

export interface UseVideoPreviewProps {
  videoUrl: string;
  videoId: string;
  initialExerciseId: string | null;
  enablePhysioBookmarks: boolean;
  initialIsBookmarkedForPhysio: boolean;
  initialIsMarkedForExport: boolean;
  /** Resolve to the flag as stored afterwards. Given only while bookmarks are shown. */
  onToggleBookmarkForPhysio?: (target: boolean) => Promise<boolean | void>;
  onToggleMarkForExport: (target: boolean) => Promise<boolean | void>;
  onExerciseChange?: (exerciseId: string) => void;
  onOpenExerciseModal: () => void;
  onClose: () => void;
  store: PreviewStore;
}

export type TrimHandle = "start" | "end";

// An element that has left the page but still has a source keeps its media pipeline, the file it
// plays and, through its parent, the rest of the page it was part of.
function releaseMedia(element: HTMLVideoElement) {
  element.pause();
  element.removeAttribute("src");
  element.load();
}

export function useVideoPreview(props: UseVideoPreviewProps) {
  const { videoUrl, videoId, store, enablePhysioBookmarks } = props;
  const videoRef = useRef<HTMLVideoElement>(null);
  const timelineRef = useRef<HTMLDivElement>(null);

  const [currentTime, setCurrentTime] = useState(0);
  const [duration, setDuration] = useState(0);
  const [isPlaying, setIsPlaying] = useState(false);
  const [playbackSpeed, setPlaybackSpeed] = useState<PlaybackSpeed>(DEFAULT_PLAYBACK_SPEED);
  const [hasMetadata, setHasMetadata] = useState(false);
  const [videoReady, setVideoReady] = useState(false);
  const [videoLoading, setVideoLoading] = useState(true);
  const [settingsLoaded, setSettingsLoaded] = useState(false);
  const [video, setVideo] = useState<Video | null>(null);
  const [showCommentModal, setShowCommentModal] = useState(false);
  const [selectedExerciseId, setSelectedExerciseId] = useState(props.initialExerciseId);
  const [isBookmarkedForPhysio, setIsBookmarkedForPhysio] = useState(
    props.initialIsBookmarkedForPhysio,
  );
  const [isMarkedForExport, setIsMarkedForExport] = useState(props.initialIsMarkedForExport);
  const [trim, setTrim] = useState<TrimPair>({ trimStart: 0, trimEnd: 0 });
  const [isDraggingStart, showDraggingStart] = useState(false);
  const [isDraggingEnd, showDraggingEnd] = useState(false);
  const [trimLoaded, setTrimLoaded] = useState(false);
  const [flashTrimHandle, setFlashTrimHandle] = useState<TrimHandle | null>(null);

  // Mirrors for handlers that outlive a render (window listeners, timers).
  const mirror = {
    trim,
    duration,
    props,
    isMarkedForExport,
    isBookmarkedForPhysio,
    selectedExerciseId,
  };
  const latest = useRef(mirror);
  latest.current = mirror;
  const autoplayAttempted = useRef(false);
  const firstTrimSaved = useRef(false);
  const probing = useRef(false);
  const pendingSave = useRef<{ timer: ReturnType<typeof setTimeout>; run: () => void } | null>(
    null,
  );

  const saveTrim = useCallback(
    (pair: TrimPair) => {
      store.saveTrimSelection(videoId, pair.trimStart, pair.trimEnd).catch((error: unknown) => {
        console.error("[VIDEO_PREVIEW] Failed to save trim:", error);
      });
    },
    [store, videoId],
  );

  // A save still waiting when the take changes or the page closes is carried out at once, with
  // the pair shown at the release: the user saw it applied.
  const flushPendingSave = useCallback(() => {
    const pending = pendingSave.current;
    if (!pending) return;
    pendingSave.current = null;
    clearTimeout(pending.timer);
    pending.run();
  }, []);

  const scheduleTrimSave = useCallback(
    (pair: TrimPair) => {
      if (pendingSave.current) clearTimeout(pendingSave.current.timer);
      const run = () => saveTrim(pair);
      const timer = setTimeout(() => {
        pendingSave.current = null;
        run();
      }, TRIM_SAVE_DELAY_MS);
      pendingSave.current = { timer, run };
    },
    [saveTrim],
  );

  useEffect(() => {
    const onPageHide = () => flushPendingSave();
    window.addEventListener("pagehide", onPageHide);
    return () => {
      window.removeEventListener("pagehide", onPageHide);
      flushPendingSave();
    };
  }, [flushPendingSave, videoId]);

  // A new take starts over.
  useEffect(() => {
    autoplayAttempted.current = false;
    firstTrimSaved.current = false;
    probing.current = false;
    trimRead.current = null;
    setTrimLoaded(false);
    setVideoReady(false);
    setVideoLoading(true);
    setHasMetadata(false);
    setDuration(0);
    setCurrentTime(0);
  }, [videoId, videoUrl]);

  // The take as stored, for its comment; the settings, for the starting speed.
  useEffect(() => {
    let live = true;
    store.getVideo(videoId).then(
      (row) => live && setVideo(row),
      (error: unknown) => console.error("[VIDEO_PREVIEW] Failed to load video:", error),
    );
    void getSettingsAsync().then((settings) => {
      if (!live) return;
      const speed = settings.defaultPlaybackSpeed;
      setPlaybackSpeed(isValidPlaybackSpeed(speed) ? speed : DEFAULT_PLAYBACK_SPEED);
      setSettingsLoaded(true);
    });
    return () => {
      live = false;
    };
  }, [store, videoId]);

  // Flags handed in again (the cached take was read again) win over what is shown.
  useEffect(() => setSelectedExerciseId(props.initialExerciseId), [props.initialExerciseId]);
  useEffect(
    () => setIsBookmarkedForPhysio(props.initialIsBookmarkedForPhysio),
    [props.initialIsBookmarkedForPhysio],
  );
  useEffect(
    () => setIsMarkedForExport(props.initialIsMarkedForExport),
    [props.initialIsMarkedForExport],
  );

  // The element's events.
  useEffect(() => {
    const element = videoRef.current;
    if (!element) return;
    const takeDuration = () => {
      const known = usableDuration(element.duration);
      if (known !== null) {
        setDuration(known);
        return;
      }
      if (!probing.current) {
        probing.current = true;
        element.currentTime = PROBE_SEEK_S;
      }
    };
    const onMetadata = () => {
      setHasMetadata(true);
      takeDuration();
    };
    const onTimeUpdate = () => {
      if (probing.current) {
        const known = usableDuration(element.duration);
        if (element.currentTime > 0 && known !== null) {
          probing.current = false;
          setDuration(known);
          element.currentTime = 0;
        }
        return;
      }
      setCurrentTime(element.currentTime);
    };
    const onDurationChange = () => {
      if (!probing.current) takeDuration();
    };
    const onPlay = () => setIsPlaying(true);
    const onPause = () => setIsPlaying(false);
    const onCanPlay = () => setVideoLoading(false);
    element.addEventListener("loadedmetadata", onMetadata);
    element.addEventListener("durationchange", onDurationChange);
    element.addEventListener("timeupdate", onTimeUpdate);
    element.addEventListener("play", onPlay);
    element.addEventListener("pause", onPause);
    element.addEventListener("canplay", onCanPlay);
    if (element.readyState >= HTMLMediaElement.HAVE_METADATA) onMetadata();
    return () => {
      element.removeEventListener("loadedmetadata", onMetadata);
      element.removeEventListener("durationchange", onDurationChange);
      element.removeEventListener("timeupdate", onTimeUpdate);
      element.removeEventListener("play", onPlay);
      element.removeEventListener("pause", onPause);
      element.removeEventListener("canplay", onCanPlay);
      // Out of the document: the page closed (a new address only changes the source).
      if (!element.isConnected) releaseMedia(element);
    };
  }, [videoUrl]);

  // The stored trim, once the length is known. A stored start above 0 is where the take opens.
  // Loading sets `trimLoaded`, which runs this effect again: the read belongs to the take, not to
  // one run of the effect.
  const trimRead = useRef<string | null>(null);
  useEffect(() => {
    if (trimLoaded || duration <= 0 || trimRead.current === videoId) return;
    trimRead.current = videoId;
    const apply = (pair: TrimPair) => {
      if (trimRead.current !== videoId) return;
      setTrim(pair);
      setTrimLoaded(true);
      const element = videoRef.current;
      if (pair.trimStart > 0 && element) {
        element.addEventListener(
          "seeked",
          () => trimRead.current === videoId && setVideoReady(true),
          { once: true },
        );
        element.currentTime = pair.trimStart;
        setCurrentTime(pair.trimStart);
      } else {
        setVideoReady(true);
      }
    };
    store.getVideo(videoId).then(
      (row) => apply(loadedTrim(row, duration)),
      () => apply({ trimStart: 0, trimEnd: duration }),
    );
  }, [duration, store, trimLoaded, videoId]);

  useEffect(() => {
    const element = videoRef.current;
    if (element && hasMetadata) element.playbackRate = playbackSpeed;
  }, [hasMetadata, playbackSpeed]);

  // Autoplay, once per take, when everything is in place; a refused start is left to the user.
  useEffect(() => {
    if (!settingsLoaded || !videoReady || isPlaying || !videoUrl) return;
    if (autoplayAttempted.current) return;
    autoplayAttempted.current = true;
    void getSettingsAsync().then((settings) => {
      if (!settings.autoplayVideoOnPreview) return;
      videoRef.current?.play().catch(() => {});
    });
  }, [isPlaying, settingsLoaded, videoReady, videoUrl]);

  // A stored pair whose start is above 0 is stored again once it is loaded.
  useEffect(() => {
    if (!trimLoaded || firstTrimSaved.current || trim.trimStart <= 0) return;
    firstTrimSaved.current = true;
    saveTrim(trim);
  }, [saveTrim, trim, trimLoaded]);

  const seek = useCallback((time: number) => {
    const element = videoRef.current;
    if (element) element.currentTime = time;
    setCurrentTime(time);
  }, []);

  const handleSeek = useCallback(
    (time: number) => {
      const known = latest.current.duration;
      seek(known > 0 ? stepPlayhead(time, 0, known) : Math.max(0, time));
    },
    [seek],
  );

  const togglePlayPause = useCallback(() => {
    const element = videoRef.current;
    if (!element) return;
    if (element.paused) element.play().catch(() => {});
    else element.pause();
  }, []);

  const pause = useCallback(() => {
    const element = videoRef.current;
    if (element && !element.paused) element.pause();
  }, []);

  // Dragging a handle. The handle captures the pointer, so its moves and its release arrive
  // wherever the pointer goes; they are handled at once, not after a render, so that no move of
  // a quick drag is lost.
  const drag = useRef<{ handle: TrimHandle; pair: TrimPair } | null>(null);
  const moveTrimDrag = useCallback(
    (clientX: number) => {
      const current = drag.current;
      const bar = timelineRef.current;
      if (!current || !bar) return;
      const rect = bar.getBoundingClientRect();
      const known = latest.current.duration;
      const time = timeAtPointer(clientX, rect.left, rect.width, known);
      const { pair } = current;
      current.pair =
        current.handle === "start"
          ? { ...pair, trimStart: clampTrimStart(time, pair.trimEnd) }
          : { ...pair, trimEnd: clampTrimEnd(time, pair.trimStart, known) };
      setTrim(current.pair);
      seek(current.handle === "start" ? current.pair.trimStart : current.pair.trimEnd);
    },
    [seek],
  );
  // A press on a handle starts its drag; its release ends it and stores the pair a little later.
  const setDragging = useCallback(
    (handle: TrimHandle, dragging: boolean) => {
      const current = drag.current;
      if (dragging) {
        drag.current = { handle, pair: latest.current.trim };
        showDraggingStart(handle === "start");
        showDraggingEnd(handle === "end");
        return;
      }
      if (current?.handle !== handle) return;
      drag.current = null;
      showDraggingStart(false);
      showDraggingEnd(false);
      scheduleTrimSave(current.pair);
    },
    [scheduleTrimSave],
  );
  const setIsDraggingStart = useCallback(
    (dragging: boolean) => setDragging("start", dragging),
    [setDragging],
  );
  const setIsDraggingEnd = useCallback(
    (dragging: boolean) => setDragging("end", dragging),
    [setDragging],
  );

  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (flashTimer.current && clearTimeout(flashTimer.current)), []);

  const snapTrimHandleToPlayhead = useCallback(() => {
    const { trim: pair, duration: known } = latest.current;
    if (known <= 0) return;
    const playhead = videoRef.current?.currentTime ?? 0;
    const snapped = snapTrimToPlayhead(playhead, pair, known);
    const next = { trimStart: snapped.trimStart, trimEnd: snapped.trimEnd };
    // A snap replaces a release still waiting to be stored.
    if (pendingSave.current) clearTimeout(pendingSave.current.timer);
    pendingSave.current = null;
    setTrim(next);
    saveTrim(next);
    setFlashTrimHandle(snapped.moved);
    if (flashTimer.current) clearTimeout(flashTimer.current);
    flashTimer.current = setTimeout(() => setFlashTrimHandle(null), TRIM_FLASH_MS);
    captureEvent("trim_applied", {
      trim_start_seconds: roundTenth(next.trimStart),
      trim_end_seconds: roundTenth(next.trimEnd),
      original_duration_seconds: roundTenth(known),
    });
  }, [saveTrim]);

  const handleToggleMarkForExport = useCallback(() => {
    const target = !latest.current.isMarkedForExport;
    setIsMarkedForExport(target);
    latest.current.props.onToggleMarkForExport(target).then(
      (stored) => typeof stored === "boolean" && setIsMarkedForExport(stored),
      (error: unknown) => {
        setIsMarkedForExport(!target);
        console.error("[VIDEO_PREVIEW] Failed to toggle mark:", error);
      },
    );
  }, []);

  const handleToggleBookmarkForPhysio = useCallback(() => {
    const toggle = latest.current.props.onToggleBookmarkForPhysio;
    if (!latest.current.props.enablePhysioBookmarks || !toggle) return;
    const target = !latest.current.isBookmarkedForPhysio;
    setIsBookmarkedForPhysio(target);
    toggle(target).then(
      (stored) => typeof stored === "boolean" && setIsBookmarkedForPhysio(stored),
      (error: unknown) => {
        setIsBookmarkedForPhysio(!target);
        console.error("[VIDEO_PREVIEW] Failed to toggle physio bookmark:", error);
      },
    );
  }, []);

  /** Rejects when the comment could not be stored, so the dialog can keep the text. */
  const handleCommentSave = useCallback(
    async (text: string) => {
      try {
        await store.saveVideoComment(videoId, text);
      } catch (error) {
        console.error("[VIDEO_PREVIEW] Error saving comment:", error);
        throw error;
      }
      const row = await store.getVideo(videoId).catch(() => null);
      if (row) setVideo(row);
    },
    [store, videoId],
  );

  const handleExerciseChange = useCallback(
    (exerciseId: string) => {
      const previous = latest.current.selectedExerciseId;
      setSelectedExerciseId(exerciseId);
      latest.current.props.onExerciseChange?.(exerciseId);
      store.updateVideoExercise(videoId, exerciseId).catch((error: unknown) => {
        setSelectedExerciseId(previous);
        console.error("[VIDEO_PREVIEW] Failed to change exercise:", error);
      });
    },
    [store, videoId],
  );

  const openCommentModal = useCallback(() => {
    pause();
    setShowCommentModal(true);
  }, [pause]);

  // The page's keys, each in its phase (utils/reviewKeys). A key whose default a control has
  // already prevented was that control's.
  useEffect(() => {
    const handle = (event: KeyboardEvent, phase: "capture" | "bubble") => {
      if (isTypingInTextField(event) || isModalDialogOpen()) return;
      const action = reviewKeyAction(event, FRAME_STEP_S, SHIFT_STEP_S);
      if (!action || reviewKeyPhase(action) !== phase) return;
      if (phase === "bubble" && event.defaultPrevented) return;
      const element = videoRef.current;
      switch (action.kind) {
        case "toggle-play":
          togglePlayPause();
          break;
        case "step": {
          const known = latest.current.duration;
          const from = element?.currentTime ?? 0;
          seek(known > 0 ? stepPlayhead(from, action.seconds, known) : Math.max(0, from + action.seconds));
          break;
        }
        case "speed-step":
          setPlaybackSpeed((speed) => getNextPlaybackSpeed(speed, action.direction));
          break;
        case "speed":
          setPlaybackSpeed(action.speed);
          break;
        case "toggle-bookmark":
          if (!latest.current.props.enablePhysioBookmarks) return;
          handleToggleBookmarkForPhysio();
          break;
        case "toggle-mark":
          handleToggleMarkForExport();
          break;
        case "comment":
          openCommentModal();
          break;
        case "snap-trim":
          snapTrimHandleToPlayhead();
          break;
        case "change-exercise":
          pause();
          latest.current.props.onOpenExerciseModal();
          break;
        case "close":
          event.stopPropagation();
          latest.current.props.onClose();
          break;
      }
      event.preventDefault();
    };
    const onCapture = (event: KeyboardEvent) => handle(event, "capture");
    const onBubble = (event: KeyboardEvent) => handle(event, "bubble");
    window.addEventListener("keydown", onCapture, { capture: true });
    window.addEventListener("keydown", onBubble);
    return () => {
      window.removeEventListener("keydown", onCapture, { capture: true });
      window.removeEventListener("keydown", onBubble);
    };
  }, [
    handleToggleBookmarkForPhysio,
    handleToggleMarkForExport,
    openCommentModal,
    pause,
    seek,
    snapTrimHandleToPlayhead,
    togglePlayPause,
  ]);

  return {
    videoRef,
    timelineRef,
    currentTime,
    duration,
    isPlaying,
    playbackSpeed,
    videoReady,
    videoLoading,
    settingsLoaded,
    video,
    showCommentModal,
    setShowCommentModal,
    openCommentModal,
    selectedExerciseId,
    isBookmarkedForPhysio: enablePhysioBookmarks && isBookmarkedForPhysio,
    isMarkedForExport,
    trimStart: trim.trimStart,
    trimEnd: trim.trimEnd,
    isDraggingStart,
    isDraggingEnd,
    trimLoaded,
    flashTrimHandle,
    togglePlayPause,
    pause,
    setPlaybackSpeed,
    handleSeek,
    setIsDraggingStart,
    setIsDraggingEnd,
    moveTrimDrag,
    handleToggleBookmarkForPhysio,
    handleToggleMarkForExport,
    handleCommentSave,
    handleExerciseChange,
    snapTrimHandleToPlayhead,
  };
}
