import { useDiskSpace } from "../hooks/useDiskSpace";
import { formatGB } from "../lib/diskSpace";
import { Progress } from "./ui/Progress";
import { Tooltip, TooltipContent, TooltipTrigger } from "./ui/Tooltip";

const GAUGE_TOOLTIP_DELAY_MS = 300;
const RING_SIZE = 32;
const RING_STROKE = 3;
const RING_RADIUS = (RING_SIZE - RING_STROKE) / 2;
const RING_LENGTH = 2 * Math.PI * RING_RADIUS;

/** The header's warning ring, shown only while the volume is nearly full. */
export function LowDiskGauge() {
  const { data, freePercent, isLow } = useDiskSpace();
  if (!isLow || !data || freePercent === null) return null;

  const usedPercent = 100 - freePercent;
  const usedText = `${Math.round(usedPercent)}%`;
  return (
    <Tooltip delayDuration={GAUGE_TOOLTIP_DELAY_MS}>
      <TooltipTrigger asChild>
        <button
          type="button"
          aria-label="Low disk space"
          className="relative flex size-[36px] items-center justify-center rounded-full"
        >
          <svg
            width={RING_SIZE}
            height={RING_SIZE}
            viewBox={`0 0 ${RING_SIZE} ${RING_SIZE}`}
            className="-rotate-90"
            aria-hidden
          >
            <circle
              cx={RING_SIZE / 2}
              cy={RING_SIZE / 2}
              r={RING_RADIUS}
              fill="none"
              strokeWidth={RING_STROKE}
              className="stroke-recording/20"
            />
            <circle
              cx={RING_SIZE / 2}
              cy={RING_SIZE / 2}
              r={RING_RADIUS}
              fill="none"
              strokeWidth={RING_STROKE}
              strokeLinecap="round"
              strokeDasharray={RING_LENGTH}
              strokeDashoffset={RING_LENGTH * (1 - Math.min(100, usedPercent) / 100)}
              className="stroke-recording"
            />
          </svg>
          <span className="absolute text-[9px] font-semibold text-recording">{usedText}</span>
        </button>
      </TooltipTrigger>
      <TooltipContent className="w-[200px] space-y-2">
        <div className="flex justify-between gap-2">
          <span>Disk used</span>
          <span className="font-medium">{usedText}</span>
        </div>
        <Progress value={usedPercent} className="h-[4px]" />
        <div className="flex justify-between gap-2">
          <span>Free space</span>
          <span className="font-medium">{formatGB(data.disk_free_bytes)}</span>
        </div>
        <div className="flex justify-between gap-2">
          <span>App usage</span>
          <span className="font-medium">{formatGB(data.app_total_bytes)}</span>
        </div>
        <p className="text-xs text-muted-foreground">Delete older videos to free up space.</p>
      </TooltipContent>
    </Tooltip>
  );
}
