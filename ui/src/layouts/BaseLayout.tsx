import { useCallback, useMemo, useRef, useState, type ReactNode } from "react";
import { useLocation, useNavigate } from "react-router";
import { useLazyComponent } from "../hooks/useLazyComponent";
import { getWebrtcStatsEnabled, setWebrtcStatsEnabled } from "../lib/storage";
import { useRehabSessionContext } from "../providers/RehabSessionProvider";
import { useSettingsContext } from "../providers/SettingsProvider";
import { consentDialog, debugDialog, infoDialog } from "./frameDialogs";
import { useGlobalShortcuts } from "./globalShortcuts";
import { ModalControlsContext, type ModalControlsContextValue } from "./ModalControlsContext";
import { openSupportPage } from "./supportPage";

/**
 * The frame of every page but the review page: the global shortcuts and the frame's dialogs.
 * Each page mounts a frame of its own, so the dialogs start closed on every page. A dialog asked
 * for before its code is in opens once it is; one whose code fails to load is closed again, so
 * that the next key or click tries anew.
 */
export function BaseLayout({ children }: { children: ReactNode }) {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const [infoOpen, setInfoOpen] = useState(false);
  const [debugOpen, setDebugOpen] = useState(false);

  const [webrtcStatsEnabled, setStatsFlag] = useState(getWebrtcStatsEnabled);
  const statsFlag = useRef(webrtcStatsEnabled);
  const setWebRTCStatsEnabled = useCallback((enabled: boolean) => {
    statsFlag.current = enabled;
    setStatsFlag(enabled);
    setWebrtcStatsEnabled(enabled);
  }, []);

  const { session } = useRehabSessionContext();
  const { settings, isLoading, updateTelemetryEnabled, updateDiagnosticsModalShown } =
    useSettingsContext();
  const consentOpen = !isLoading && !settings.diagnosticsModalShown;
  // The choice lands before the dialog is marked as shown; the two writes never overlap. A
  // refused write leaves the question unanswered, so it is asked again.
  const onConsent = useCallback(
    async (telemetryEnabled: boolean) => {
      if (!(await updateTelemetryEnabled(telemetryEnabled))) {
        throw new Error("Failed to save telemetryEnabled");
      }
      if (!(await updateDiagnosticsModalShown(true))) {
        throw new Error("Failed to save diagnosticsModalShown");
      }
    },
    [updateTelemetryEnabled, updateDiagnosticsModalShown],
  );

  const InfoModal = useLazyComponent(infoDialog, {
    wanted: infoOpen,
    name: "the Session Info dialog",
    onFailure: () => setInfoOpen(false),
  });
  const DebugModal = useLazyComponent(debugDialog, {
    wanted: debugOpen,
    name: "the Debug Info dialog",
    onFailure: () => setDebugOpen(false),
  });
  const DiagnosticsModal = useLazyComponent(consentDialog, {
    wanted: consentOpen,
    name: "the diagnostics question",
  });

  const controls = useMemo<ModalControlsContextValue>(
    () => ({
      onInfoClick: () => setInfoOpen(true),
      onDebugClick: () => setDebugOpen(true),
      onHelpClick: () => openSupportPage(),
      webrtcStatsEnabled,
      setWebRTCStatsEnabled,
    }),
    [webrtcStatsEnabled, setWebRTCStatsEnabled],
  );

  useGlobalShortcuts({
    pathname,
    navigate: (path) => void navigate(path),
    openInfo: controls.onInfoClick,
    openDebug: controls.onDebugClick,
    openHelp: controls.onHelpClick,
    toggleWebRTCStats: () => setWebRTCStatsEnabled(!statsFlag.current),
  });

  return (
    <ModalControlsContext.Provider value={controls}>
      {children}
      {InfoModal && (
        <InfoModal
          open={infoOpen}
          onOpenChange={setInfoOpen}
          qrCodeCamera1={session.qrUrl || null}
        />
      )}
      {DebugModal && (
        <DebugModal
          open={debugOpen}
          onOpenChange={setDebugOpen}
          sessionId={session.sessionCode}
          cameras={session.cameras}
          wsStatus={session.wsStatus}
          webrtcStatsEnabled={webrtcStatsEnabled}
          onWebRTCStatsToggle={setWebRTCStatsEnabled}
        />
      )}
      {DiagnosticsModal && (
        <DiagnosticsModal open={consentOpen} defaultEnabled onContinue={onConsent} />
      )}
    </ModalControlsContext.Provider>
  );
}
