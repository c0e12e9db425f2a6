// The statistics overlay of the live view (F12): one panel per streaming camera, the recording
// settings, and the machine's load. It shows the links' network addresses, so screen recordings
// leave it out.
import type { ReactNode } from "react";
import type { CameraStats, CameraStatsTable } from "../../hooks/useWebRTCStats";
import { useSystemPerformanceSample } from "../../hooks/useSystemPerformanceSample";
import { NO_CAPTURE_CLASS } from "../../lib/analytics";
import type { AppSettings } from "../../lib/appSettings";
import type { Camera } from "../../lib/signaling/cameraLinks";
import { cn } from "../../lib/utils";
import {
  cpuTone,
  formatAppMemory,
  formatBitrate,
  formatCodec,
  formatCount,
  formatDropped,
  formatEndpoint,
  formatFps,
  formatJitter,
  formatLost,
  formatMemory,
  formatPath,
  formatPercent,
  formatProtocol,
  formatRecordingBitrate,
  formatResolution,
  formatRtt,
  memoryTone,
  pathTone,
  showsNetwork,
  type Tone,
} from "../../telemetry/statsFormat";

export type RecordingSettingsSummary = Pick<
  AppSettings,
  | "frameRate"
  | "recordingEngine"
  | "recordingResolution"
  | "recordingCodec"
  | "hardwareAcceleration"
  | "recordingBitrateMbps"
>;

export interface StatsForNerdsOverlayProps {
  stats: CameraStatsTable;
  cameras: ReadonlyMap<string, Camera>;
  settings: RecordingSettingsSummary;
  isRecording: boolean;
  sessionTime: string;
}

const TONE_CLASSES: Record<Tone, string> = {
  green: "text-green-400",
  yellow: "text-yellow-400",
  red: "text-red-500",
};

function Panel({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="rounded-md bg-black/60 px-3 py-2">
      <h3 className="mb-1 font-semibold">{title}</h3>
      <dl className="grid grid-cols-[auto_auto] gap-x-3">{children}</dl>
    </section>
  );
}

function Row({ label, tone, children }: { label: string; tone?: Tone; children: ReactNode }) {
  return (
    <>
      <dt className="opacity-50">{label}</dt>
      <dd className={cn(tone && TONE_CLASSES[tone])}>{children}</dd>
    </>
  );
}

function Divider() {
  return <hr className="col-span-2 my-1 border-white/20" />;
}

function CameraPanel({ camera, stats }: { camera: Camera; stats: CameraStats }) {
  const { transport } = stats;
  const lost = formatLost(stats.packetsLost);
  return (
    <Panel title={camera.label || `Camera ${camera.number}`}>
      <Row label="FPS">{formatFps(stats.framesPerSecond)}</Row>
      <Row label="Resolution">{formatResolution(stats.width, stats.height)}</Row>
      <Row label="Codec">{formatCodec(stats.codec)}</Row>
      <Row label="Bitrate">{formatBitrate(stats.bitrateMbps)}</Row>
      <Row label="RTT">{formatRtt(stats.roundTripTime)}</Row>
      <Row label="Dropped">{formatDropped(stats.framesDropped)}</Row>
      <Row label="Packets">
        {formatCount(stats.packetsReceived)}
        {lost && <span className={TONE_CLASSES.red}>{lost}</span>}
      </Row>
      <Row label="Jitter">{formatJitter(stats.jitter)}</Row>
      {transport && (
        <>
          <Divider />
          <Row label="Path" tone={pathTone(transport)}>
            {formatPath(transport)}
          </Row>
          <Row label="Protocol">{formatProtocol(transport)}</Row>
          <Row label="Local">{formatEndpoint(transport.localAddress, transport.localPort)}</Row>
          <Row label="Remote">{formatEndpoint(transport.remoteAddress, transport.remotePort)}</Row>
          {showsNetwork(transport) && <Row label="Network">{transport.networkType}</Row>}
        </>
      )}
    </Panel>
  );
}

function RecordingPanel({
  settings,
  isRecording,
  sessionTime,
}: Pick<StatsForNerdsOverlayProps, "settings" | "isRecording" | "sessionTime">) {
  return (
    <Panel title="Recording">
      <Row label="Status" tone={isRecording ? "red" : undefined}>
        {isRecording ? "RECORDING" : "idle"}
      </Row>
      <Row label="Session">{sessionTime}</Row>
      <Divider />
      <Row label="Engine">{settings.recordingEngine}</Row>
      <Row label="FPS">{settings.frameRate}</Row>
      <Row label="Resolution">{settings.recordingResolution}</Row>
      <Row label="Codec">{settings.recordingCodec}</Row>
      <Row label="HW Accel">{settings.hardwareAcceleration}</Row>
      <Row label="Bitrate">{formatRecordingBitrate(settings.recordingBitrateMbps)}</Row>
    </Panel>
  );
}

function SystemPanel() {
  const sample = useSystemPerformanceSample();
  if (!sample) return null;
  return (
    <Panel title="System">
      <Row label="CPU" tone={cpuTone(sample.cpu_percent)}>
        {formatPercent(sample.cpu_percent)}
      </Row>
      <Row label="Memory" tone={memoryTone(sample.memory_percent)}>
        {formatMemory(sample)}
      </Row>
      <Divider />
      <Row label="App CPU" tone={cpuTone(sample.app_cpu_percent)}>
        {formatPercent(sample.app_cpu_percent)}
      </Row>
      <Row label="App Mem">{formatAppMemory(sample)}</Row>
    </Panel>
  );
}

export function StatsForNerdsOverlay({
  stats,
  cameras,
  settings,
  isRecording,
  sessionTime,
}: StatsForNerdsOverlayProps) {
  return (
    <div
      role="region"
      aria-label="Stats for Nerds"
      className={cn(
        "pointer-events-none fixed left-[16px] top-[80px] z-30 flex flex-col gap-[8px]",
        "font-mono text-[11px] leading-snug text-white",
        NO_CAPTURE_CLASS,
      )}
    >
      <p className="opacity-50">Stats for Nerds (F12)</p>
      {[...stats].map(([id, entry]) => {
        const camera = cameras.get(id);
        return camera && <CameraPanel key={id} camera={camera} stats={entry} />;
      })}
      <RecordingPanel settings={settings} isRecording={isRecording} sessionTime={sessionTime} />
      <SystemPanel />
    </div>
  );
}
