import { formatPlaybackSpeed, PLAYBACK_SPEEDS, type PlaybackSpeed } from "../../lib/playbackSpeed";
import { Kbd } from "../ui/Kbd";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../ui/Select";

export function SpeedSelect({
  speed,
  onChange,
}: {
  speed: PlaybackSpeed;
  onChange(speed: PlaybackSpeed): void;
}) {
  return (
    <Select
      value={String(speed)}
      onValueChange={(value) => onChange(Number(value) as PlaybackSpeed)}
    >
      <SelectTrigger
        aria-label="Playback speed"
        className="w-24 border-white/20 bg-black text-white"
        data-testid="speed-select"
      >
        <SelectValue>{formatPlaybackSpeed(speed)}</SelectValue>
      </SelectTrigger>
      <SelectContent>
        {PLAYBACK_SPEEDS.map((option) => (
          <SelectItem key={option} value={String(option)}>
            <span className="flex w-full items-center justify-between gap-3">
              {formatPlaybackSpeed(option)}
              {Number.isInteger(option) && <Kbd>{option}</Kbd>}
            </span>
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}
