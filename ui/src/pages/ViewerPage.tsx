// The main screen: the pairing screen until a phone camera streams, then the composed live
// picture, where takes are recorded and filed.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { toast } from "sonner";
import { ExerciseSelectionModal } from "../Components/ExerciseSelectionModal";
import { CameraSwapButton } from "../Components/live/CameraSwapButton";
import { ExerciseListOverlay } from "../Components/live/ExerciseListOverlay";
import {
  BeeperButton,
  LibraryButton,
  LiveClocks,
  RecordButton,
} from "../Components/live/LiveControls";
import { PairingScreen } from "../Components/live/PairingScreen";
import { StatsForNerdsOverlay } from "../Components/live/StatsForNerdsOverlay";
import { ViewMiniMap } from "../Components/live/ViewMiniMap";
import { useBeeper } from "../hooks/useBeeper";
import { useCameraLossWarning } from "../hooks/useCameraLossWarning";
import { useCameraSwap } from "../hooks/useCameraSwap";
import { useCFRRecording } from "../hooks/useCFRRecording";
import { useLeaveGuard } from "../hooks/useLeaveGuard";
import { useLiveCanvas } from "../hooks/useLiveCanvas";
import { useFadeIn, useLiveFeed } from "../hooks/useLiveFeed";
import { useLiveViewKeys } from "../hooks/useLiveViewKeys";
import { useNativeExercises } from "../hooks/useNativeExercises";
import { useNativeVideoLibrary } from "../hooks/useNativeVideoLibrary";
import { usePairingHint } from "../hooks/usePairingHint";
import { useRecordingPerformance } from "../hooks/useRecordingPerformance";
import { useRecordingWorkflow } from "../hooks/useRecordingWorkflow";
import { useSettings } from "../hooks/useSettings";
import { useTimer } from "../hooks/useTimer";
import { useViewPresets } from "../hooks/useViewPresets";
import { useWebRTCStats } from "../hooks/useWebRTCStats";
import { useWebRTCTelemetry } from "../hooks/useWebRTCTelemetry";
import { BaseLayout } from "../layouts/BaseLayout";
import { useModalControls } from "../layouts/ModalControlsContext";
import { NO_CAPTURE_CLASS } from "../lib/analytics";
import type { PreviewRouteState } from "../utils/routeState";
import type { Camera } from "../lib/signaling/cameraLinks";
import { cn } from "../lib/utils";
import { useRehabSessionContext } from "../providers/RehabSessionProvider";
import { LIVE_CANVAS_HEIGHT, LIVE_CANVAS_WIDTH } from "../utils/liveFrame";
import { slugify } from "../utils/recordingFilename";

const NO_CAMERAS: readonly string[] = [];

const NO_CAMERA_TOAST =
  "No cameras connected. Please connect a camera before starting a recording.";

const anyConnected = (cameras: ReadonlyMap<string, Camera>) =>
  [...cameras.values()].some((camera) => camera.connected);

/** What the live canvas shows, for screen readers and tests: "Live view: Camera 1, Camera 2". */
export function liveViewLabel(
  effectiveCameras: readonly string[],
  cameras: ReadonlyMap<string, Camera>,
): string {
  const labels = effectiveCameras.flatMap((id) => cameras.get(id)?.label ?? []);
  return labels.length === 0 ? "Live view" : `Live view: ${labels.join(", ")}`;
}

export interface ViewerPageContentProps {
  fadeIn: boolean;
  /** Told whenever a take starts or ends being in progress, so the page keeps this mounted. */
  onTakeInProgressChange: (inProgress: boolean) => void;
}

export function ViewerPageContent({ fadeIn, onTakeInProgressChange }: ViewerPageContentProps) {
  const { session } = useRehabSessionContext();
  const { cameras, videoRefs, sessionTime } = session;
  const cameraConnected = anyConnected(cameras);
  const navigate = useNavigate();

  // A fresh read on every visit, so the recorder gets what the settings page just changed.
  const {
    frameRate,
    recordingEngine,
    recordingResolution,
    recordingCodec,
    hardwareAcceleration,
    recordingBitrateMbps,
    activeListId,
    isLoading: settingsLoading,
  } = useSettings();
  const { exercises, markAsUsed, defaultExercise, addExercise } = useNativeExercises();
  const { allVideosMetadata, saveVideoMetadata, saveVideoFile, loadVideos } =
    useNativeVideoLibrary();
  // Today's counts must include takes filed since the list was last read.
  useEffect(() => loadVideos(), [loadVideos]);
  const existingFilenames = useMemo(
    () => allVideosMetadata.map((video) => video.filename),
    [allVideosMetadata],
  );

  const presets = useViewPresets(cameras);
  const { viewPresets, activeViewId, setActiveViewId, camerasToShow, activeLayout } = presets;
  const swap = useCameraSwap({ activeLayout, camerasToShow, cameras });

  const cancelRef = useRef(false);
  const recorder = useCFRRecording({
    frameRate,
    recordingEngine,
    recordingResolution,
    recordingCodec,
    hardwareAcceleration,
    recordingBitrateMbps,
    videoRefs,
    // A recorder built from the defaults before the stored settings arrive would run its
    // encoder probe beside the real one and could take a Space meant for the stored settings.
    cameras: settingsLoading ? NO_CAMERAS : swap.effectiveCameras,
    waitForSettings: settingsLoading,
    layout: activeLayout,
    cancelRef,
  });
  const { isRecording, isFinishing, recordedBlob, stopRecording, clearRecording } = recorder;
  const recordingTimer = useTimer(isRecording);

  const canvasRef = useRef<HTMLCanvasElement>(null);
  const onPreviewOpen = useCallback(
    (videoId: string, state: PreviewRouteState) => void navigate(`/preview/${videoId}`, { state }),
    [navigate],
  );
  const workflow = useRecordingWorkflow({
    isRecording,
    recordedBlob,
    recordingDuration: recorder.recordingDuration,
    recordingStartTime: recorder.recordingStartTime,
    startRecording: recorder.startRecording,
    stopRecording,
    clearRecording,
    resetRecordingTimer: recordingTimer.reset,
    saveVideoMetadata,
    saveVideoFile,
    markAsUsed,
    slugify,
    onPreviewOpen,
    canvasRef,
    existingFilenames,
  });
  const { showExerciseModal, setShowExerciseModal, setRecordingCancelled } = workflow;

  const takeInProgress = isRecording || isFinishing || recordedBlob !== null || showExerciseModal;
  useEffect(() => onTakeInProgressChange(takeInProgress), [takeInProgress, onTakeInProgressChange]);
  useEffect(() => () => onTakeInProgressChange(false), [onTakeInProgressChange]);
  useLeaveGuard(takeInProgress);

  const beeper = useBeeper(isRecording, recorder.recordingStartTime);
  const [interfaceHidden, setInterfaceHidden] = useState(false);
  const visible = useFadeIn(fadeIn);

  useLiveCanvas({
    canvasRef,
    cameras,
    effectiveCameras: swap.effectiveCameras,
    activeLayout,
    videoRefs,
    isRecording,
  });
  useCameraLossWarning(cameras.size, isRecording);

  const { webrtcStatsEnabled } = useModalControls();
  const webrtcStats = useWebRTCStats(session.peerConnectionsRef, webrtcStatsEnabled);
  useWebRTCTelemetry(
    session.peerConnectionsRef,
    cameras,
    session.connectionTimingsRef,
    session.disconnectReasonsRef,
  );
  useRecordingPerformance(isRecording, recorder.recordingStatus, recorder.requestEncoderStatus);

  const startOrStop = () => {
    if (isRecording) {
      void stopRecording();
      return;
    }
    // A second press while the first waits for the recorder takes it back.
    if (recorder.cancelPendingStart()) return;
    if (showExerciseModal || recordedBlob || isFinishing) return;
    if (!cameraConnected) {
      toast.error(NO_CAMERA_TOAST);
      return;
    }
    void workflow.handleRecordClick();
  };

  useLiveViewKeys({
    chooserOpen: showExerciseModal,
    isRecording,
    takeInProgress,
    canSwap: activeLayout === "sideBySide" && camerasToShow.length === 2,
    presetIds: viewPresets.map((preset) => preset.id),
    latestTakeId: allVideosMetadata[0]?.id ?? null,
    toggleInterface: () => setInterfaceHidden((hidden) => !hidden),
    cycleBeeper: beeper.cycleMode,
    toggleSwap: swap.toggleSwap,
    selectPreset: setActiveViewId,
    startOrStop,
    openTake: (id) => void navigate(`/preview/${id}`),
    cancelRecording: () => {
      cancelRef.current = true;
      setRecordingCancelled(true);
      void stopRecording();
    },
  });

  const onChooserOpenChange = (open: boolean) => {
    setShowExerciseModal(open);
    if (!open && recordedBlob) clearRecording();
  };

  const shown = !interfaceHidden;
  const connectedCount = [...cameras.values()].filter((camera) => camera.connected).length;
  const showPresets =
    !isRecording && viewPresets.length > 0 && activeViewId !== null && connectedCount > 1;
  const border = cn(
    "border-solid border-recording transition-[border-width] duration-100",
    isRecording ? "border-[10px]" : "border-0",
  );

  return (
    <div
      className="fixed inset-0 overflow-hidden bg-black transition-opacity duration-500"
      style={{ opacity: visible ? 1 : 0 }}
    >
      <div className={cn("absolute inset-0", border)}>
        <canvas
          ref={canvasRef}
          width={LIVE_CANVAS_WIDTH}
          height={LIVE_CANVAS_HEIGHT}
          role="img"
          aria-label={liveViewLabel(swap.effectiveCameras, cameras)}
          className={cn("block size-full", NO_CAPTURE_CLASS, border)}
        />
      </div>

      {shown && (
        <div className="fixed left-4 top-4 z-20 flex items-start gap-4">
          <LiveClocks
            sessionTime={sessionTime}
            recordingTime={recordingTimer.formattedTime}
            isRecording={isRecording}
          />
          {showPresets && (
            <ViewMiniMap
              views={viewPresets}
              activeViewId={activeViewId}
              onViewSelect={setActiveViewId}
              cameras={cameras}
              canvasWidth={LIVE_CANVAS_WIDTH}
              canvasHeight={LIVE_CANVAS_HEIGHT}
              swapped={swap.swapInEffect}
            />
          )}
        </div>
      )}

      {/* Hidden until the take is filed: leaving the page would lose it. */}
      {shown && !takeInProgress && (
        <div className="fixed bottom-4 left-4 z-20">
          <LibraryButton onClick={() => void navigate("/library")} />
        </div>
      )}

      {webrtcStatsEnabled && (
        <StatsForNerdsOverlay
          stats={webrtcStats}
          cameras={cameras}
          settings={{
            frameRate,
            recordingEngine,
            recordingResolution,
            recordingCodec,
            hardwareAcceleration,
            recordingBitrateMbps,
          }}
          isRecording={isRecording}
          sessionTime={sessionTime}
        />
      )}

      <CameraSwapButton
        onClick={swap.toggleSwap}
        visible={swap.swapButtonVisible && shown && !isRecording}
      />

      {shown && (
        <div className="fixed bottom-4 right-4 z-20 flex items-center gap-2">
          <BeeperButton mode={beeper.mode} flashing={beeper.flashing} onClick={beeper.cycleMode} />
          <RecordButton isRecording={isRecording} onClick={startOrStop} />
        </div>
      )}

      {/* Its list link leaves the page too. */}
      <ExerciseListOverlay
        exercises={exercises}
        visible={shown && !takeInProgress && cameraConnected}
        videos={allVideosMetadata}
        activeListId={activeListId}
      />

      <ExerciseSelectionModal
        open={showExerciseModal}
        onOpenChange={onChooserOpenChange}
        exercises={exercises}
        defaultExercise={workflow.selectedExercise?.id ?? defaultExercise ?? null}
        onSelect={(exercise) => void workflow.handleExerciseSelect(exercise)}
        thumbnailUrl={workflow.thumbnailUrl}
        videos={allVideosMetadata}
        addExercise={addExercise}
        // The take waiting here exists only in memory: the settings page would unmount it.
        offerListChange={false}
      />
    </div>
  );
}

export function ViewerPage() {
  const { session } = useRehabSessionContext();
  const cameraConnected = anyConnected(session.cameras);
  const { feedReady, fadeIn } = useLiveFeed(cameraConnected, session.hasRemotePeer);
  const hintShown = usePairingHint(session.sessionStarted, cameraConnected);
  // A take outlives the loss of its last camera: it can still be filed or discarded.
  const [takeInProgress, setTakeInProgress] = useState(false);

  return (
    <BaseLayout>
      {feedReady || takeInProgress ? (
        <ViewerPageContent fadeIn={fadeIn} onTakeInProgressChange={setTakeInProgress} />
      ) : (
        <PairingScreen
          qrUrl={session.qrUrl}
          hasRemotePeer={session.hasRemotePeer}
          sessionStarted={session.sessionStarted}
          networkMismatch={session.networkMismatch}
          anyCameraConnected={cameraConnected}
          hintShown={hintShown}
        />
      )}
    </BaseLayout>
  );
}
