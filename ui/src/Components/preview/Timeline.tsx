import type { PointerEvent, RefObject } from "react";
import { cn } from "../../lib/utils";
import { formatClock } from "../../utils/videoCardText";
import { percentOf } from "../../utils/trimRange";
import type { TrimHandle } from "../../hooks/useVideoPreview";

export interface TimelineProps {
  timelineRef: RefObject<HTMLDivElement | null>;
  currentTime: number;
  duration: number;
  trimStart: number;
  trimEnd: number;
  flashTrimHandle: TrimHandle | null;
  onSeek(time: number): void;
  /** True when the start handle is pressed, false when it is released. */
  setIsDraggingStart(dragging: boolean): void;
  setIsDraggingEnd(dragging: boolean): void;
  onDragMove(clientX: number): void;
}

function Handle({
  at,
  label,
  flashing,
  onPress,
  onMove,
  onRelease,
}: {
  at: number;
  label: string;
  flashing: boolean;
  onPress(): void;
  onMove(clientX: number): void;
  onRelease(): void;
}) {
  // The press must not reach the seek control underneath, or the playhead would jump there.
  const press = (event: PointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    event.stopPropagation();
    event.currentTarget.setPointerCapture(event.pointerId);
    onPress();
  };
  return (
    <div
      role="slider"
      aria-label={label}
      aria-valuenow={at}
      onPointerDown={press}
      onPointerMove={(event) => onMove(event.clientX)}
      onPointerUp={onRelease}
      onPointerCancel={onRelease}
      className="group absolute inset-y-0 z-20 -ml-2 flex w-4 cursor-ew-resize justify-center"
      style={{ left: `${at}%` }}
    >
      <div
        className={cn(
          "relative h-full w-1 bg-recording transition-all group-hover:w-1.5",
          flashing && "w-2 shadow-[0_0_12px_4px] shadow-recording",
        )}
      >
        <div className="absolute -top-1.5 left-1/2 size-3 -translate-x-1/2 rounded-full bg-recording" />
      </div>
    </div>
  );
}

/** The track with the trim range, its two handles and the playhead, and the times below it. */
export function Timeline({
  timelineRef,
  currentTime,
  duration,
  trimStart,
  trimEnd,
  flashTrimHandle,
  onSeek,
  setIsDraggingStart,
  setIsDraggingEnd,
  onDragMove,
}: TimelineProps) {
  const start = percentOf(trimStart, duration);
  const end = percentOf(trimEnd, duration);
  const playhead = percentOf(currentTime, duration);
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-1">
      <div ref={timelineRef} className="relative h-12 rounded bg-white/10" data-testid="timeline">
        <input
          type="range"
          aria-label="Seek"
          min={0}
          max={duration > 0 ? duration : 0}
          step={0.01}
          value={Math.min(currentTime, duration > 0 ? duration : 0)}
          onChange={(event) => onSeek(Number(event.target.value))}
          className="absolute inset-0 z-10 size-full cursor-pointer opacity-0"
        />
        <div
          className="pointer-events-none absolute inset-y-0 bg-trim-timeline/30"
          style={{ left: `${start}%`, width: `${Math.max(0, end - start)}%` }}
        />
        <div
          className="pointer-events-none absolute inset-y-0 z-30 -ml-px w-0.5 bg-white"
          style={{ left: `${playhead}%` }}
        >
          <div className="absolute -top-1 left-1/2 size-2.5 -translate-x-1/2 rounded-full bg-white" />
        </div>
        <Handle
          at={start}
          label="Trim start"
          flashing={flashTrimHandle === "start"}
          onPress={() => setIsDraggingStart(true)}
          onMove={onDragMove}
          onRelease={() => setIsDraggingStart(false)}
        />
        <Handle
          at={end}
          label="Trim end"
          flashing={flashTrimHandle === "end"}
          onPress={() => setIsDraggingEnd(true)}
          onMove={onDragMove}
          onRelease={() => setIsDraggingEnd(false)}
        />
      </div>
      <div className="flex justify-between font-mono text-xs text-white/70">
        <span data-testid="trim-start-time">{formatClock(trimStart)}</span>
        <span data-testid="playback-time">
          {formatClock(currentTime)} / {formatClock(duration)}
        </span>
        <span data-testid="trim-end-time">{formatClock(trimEnd)}</span>
      </div>
    </div>
  );
}
