// Every user setting except the analytics consent, and the version with a check for updates.
import { APP_VERSION, PRODUCT_NAME } from "../../constants/app";
import type { UpdateCheck } from "../../hooks/useUpdateCheck";
import type {
  AppSettings,
  HardwareAcceleration,
  RecordingCodec,
  RecordingResolution,
  VideoQuality,
} from "../../lib/appSettings";
import { formatPlaybackSpeed, PLAYBACK_SPEEDS } from "../../lib/playbackSpeed";
import { UPDATES_NOT_CHECKED } from "../../lib/updater";
import { useSettingsContext } from "../../providers/SettingsProvider";
import { Button } from "../ui/Button";
import { Separator } from "../ui/Separator";
import { SelectSetting, SettingGroup, SwitchSetting, type Choice } from "./SettingControls";

const SPEEDS: Choice<number>[] = PLAYBACK_SPEEDS.map((speed) => ({
  value: speed,
  label: formatPlaybackSpeed(speed),
}));

const FRAME_RATES: Choice<number>[] = [
  { value: 30, label: "30 fps" },
  { value: 60, label: "60 fps" },
];

const QUALITIES: Choice<VideoQuality>[] = [
  { value: "low", label: "Low" },
  { value: "medium", label: "Medium" },
  { value: "high", label: "High" },
];

const RESOLUTIONS: Choice<RecordingResolution>[] = [
  { value: "auto", label: "Auto" },
  { value: "1080p", label: "1080p" },
  { value: "720p", label: "720p" },
  { value: "540p", label: "540p" },
  { value: "360p", label: "360p" },
  { value: "240p", label: "240p" },
];

const CODECS: Choice<RecordingCodec>[] = [
  { value: "auto", label: "Auto" },
  { value: "h264", label: "H.264" },
  { value: "vp9", label: "VP9" },
];

const ACCELERATIONS: Choice<HardwareAcceleration>[] = [
  { value: "no-preference", label: "No preference" },
  { value: "prefer-hardware", label: "Prefer hardware" },
  { value: "prefer-software", label: "Prefer software" },
];

// 0 leaves the bit rate to the recorder.
const BITRATES: Choice<number>[] = [
  { value: 0, label: "Auto" },
  ...[1, 2, 3, 5, 10, 20].map((mbps) => ({ value: mbps, label: `${mbps} Mbps` })),
];

function UpdateCheckRow({ updateCheck }: { updateCheck: UpdateCheck }) {
  const { supported, status, version, check } = updateCheck;
  const checking = status === "checking";
  return (
    <div className="space-y-3 py-3">
      <p className="text-sm">
        {PRODUCT_NAME} v{APP_VERSION}
      </p>
      {!supported && <p className="text-sm text-muted-foreground">{UPDATES_NOT_CHECKED}</p>}
      {supported && (
        <Button
          className="min-w-[145px] bg-recording text-recording-foreground hover:bg-recording/90"
          disabled={checking}
          onClick={() => void check()}
        >
          {checking ? "Checking..." : "Check for updates"}
        </Button>
      )}
      {status === "up-to-date" && (
        <p className="text-sm text-muted-foreground">You're on the latest version.</p>
      )}
      {status === "available" && (
        <p className="text-sm">v{version} is available. Restart the app to update.</p>
      )}
      {status === "error" && (
        <p className="text-sm text-destructive" role="alert">
          Could not check for updates. Try again later.
        </p>
      )}
    </div>
  );
}

/** `updateCheck` belongs to the page, so that its answer outlasts a visit to another section. */
export function PreferencesSection({ updateCheck }: { updateCheck: UpdateCheck }) {
  const {
    settings,
    updateSetting,
    updateAutoplayVideoOnPreview,
    updateDefaultPlaybackSpeed,
    updateFrameRate,
    updateVideoQuality,
  } = useSettingsContext();
  const set =
    <K extends keyof AppSettings>(key: K) =>
    (value: AppSettings[K]) =>
      updateSetting(key, value);

  return (
    <div>
      <SettingGroup title="Additional Features">
        <SwitchSetting
          label="Show video count for today"
          description="Show today's video count next to exercises in live overlay and exercise picker"
          checked={settings.showVideoCountForToday}
          onChange={set("showVideoCountForToday")}
        />
        <SwitchSetting
          label="Show bookmarks for physio review"
          description="Enable yellow bookmark markers to flag videos you want to review live with your physio"
          checked={settings.showPhysioBookmarks}
          onChange={set("showPhysioBookmarks")}
        />
      </SettingGroup>
      <Separator />
      <SettingGroup title="Playback Options">
        <SwitchSetting
          label="Autoplay video on preview"
          description="Automatically play videos when opening from library or after recording finishes"
          checked={settings.autoplayVideoOnPreview}
          onChange={updateAutoplayVideoOnPreview}
        />
        <SelectSetting
          label="Default playback speed"
          description="Initial playback speed when opening videos"
          value={settings.defaultPlaybackSpeed}
          choices={SPEEDS}
          onChange={updateDefaultPlaybackSpeed}
        />
      </SettingGroup>
      <Separator />
      <SettingGroup title="Recording Options">
        <SelectSetting
          label="Frame rate"
          description="Recording frame rate (affects file size and smoothness)"
          value={settings.frameRate}
          choices={FRAME_RATES}
          onChange={updateFrameRate}
        />
        <SelectSetting
          label="Export quality"
          description="Quality when exporting videos"
          value={settings.videoQuality}
          choices={QUALITIES}
          onChange={updateVideoQuality}
        />
        <Separator className="my-3" />
        <SettingGroup title="Advanced">
          <SelectSetting
            label="Resolution"
            description="Auto probes encoder and steps down if too slow"
            value={settings.recordingResolution}
            choices={RESOLUTIONS}
            onChange={set("recordingResolution")}
          />
          <SelectSetting
            label="Codec"
            description="Auto = H.264 on Windows, VP9 on Mac"
            value={settings.recordingCodec}
            choices={CODECS}
            onChange={set("recordingCodec")}
          />
          <SelectSetting
            label="HW acceleration"
            description="Let Chrome pick, or force hardware/software"
            value={settings.hardwareAcceleration}
            choices={ACCELERATIONS}
            onChange={set("hardwareAcceleration")}
          />
          <SelectSetting
            label="Bitrate"
            description="Auto scales with resolution and fps"
            value={settings.recordingBitrateMbps}
            choices={BITRATES}
            onChange={set("recordingBitrateMbps")}
          />
        </SettingGroup>
      </SettingGroup>
      <Separator />
      <SettingGroup title="About">
        <UpdateCheckRow updateCheck={updateCheck} />
      </SettingGroup>
    </div>
  );
}
