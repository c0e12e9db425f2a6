// The controls over the live picture: the clocks, the library button, the reminder bell and the
// record button.
import type { ReactNode } from "react";
import { Bell, BellOff, Circle, Library, Square } from "lucide-react";
import type { BeeperMode } from "../../lib/storage";
import { cn } from "../../lib/utils";
import { Kbd } from "../ui/Kbd";
import { Tooltip, TooltipContent, TooltipTrigger } from "../ui/Tooltip";

const TOOLTIP_DELAY_MS = 300;

function WithTooltip({
  text,
  shortcut,
  children,
}: {
  text: string;
  shortcut: string;
  children: ReactNode;
}) {
  return (
    <Tooltip delayDuration={TOOLTIP_DELAY_MS}>
      <TooltipTrigger asChild>{children}</TooltipTrigger>
      <TooltipContent className="flex items-center gap-2">
        {text}
        <Kbd>{shortcut}</Kbd>
      </TooltipContent>
    </Tooltip>
  );
}

export function LiveClocks({
  sessionTime,
  recordingTime,
  isRecording,
}: {
  sessionTime: string;
  recordingTime: string;
  isRecording: boolean;
}) {
  const box = "rounded-lg px-4 py-2 font-mono text-[36px] font-bold leading-none";
  return (
    <div className="flex items-center gap-4">
      <div role="timer" aria-label="Session time" className={cn(box, "bg-black/80 text-white")}>
        {sessionTime}
      </div>
      {isRecording && (
        <div
          role="timer"
          aria-label="Recording time"
          className={cn(
            box,
            "animate-in fade-in-0 bg-recording/80 text-recording-foreground duration-300",
          )}
        >
          {recordingTime}
        </div>
      )}
    </div>
  );
}

export function LibraryButton({ onClick }: { onClick: () => void }) {
  return (
    <button
      type="button"
      title="Library (L)"
      aria-label="Library"
      onClick={onClick}
      className={cn(
        "flex size-11 cursor-pointer items-center justify-center rounded-lg bg-black/25",
        "text-white backdrop-blur-md transition-colors hover:bg-black/40",
      )}
    >
      <Library className="size-5" />
    </button>
  );
}

const BEEPER_LOOK: Record<BeeperMode, { tooltip: string; text: string | null }> = {
  off: { tooltip: "Enable reminder bell", text: null },
  "15s": { tooltip: "Bell every 15s", text: "15" },
  "10s-5s": { tooltip: "Bell at 10s and 5s", text: "5-10" },
};

export function BeeperButton({
  mode,
  flashing,
  onClick,
}: {
  mode: BeeperMode;
  flashing: boolean;
  onClick: () => void;
}) {
  const { tooltip, text } = BEEPER_LOOK[mode];
  return (
    <WithTooltip text={tooltip} shortcut="B">
      <button
        type="button"
        aria-label={tooltip}
        onClick={onClick}
        data-flashing={flashing || undefined}
        className={cn(
          "flex h-11 cursor-pointer items-center justify-center gap-1.5 rounded-lg text-white",
          "backdrop-blur-md transition-transform duration-100",
          text === null ? "w-11 bg-black/25 hover:bg-black/40" : "bg-black/35 px-3",
          flashing && "scale-125",
        )}
      >
        {text === null ? (
          <BellOff className="size-5" />
        ) : (
          <>
            <span className="text-sm font-semibold">{text}</span>
            <Bell className="size-5" />
          </>
        )}
      </button>
    </WithTooltip>
  );
}

export function RecordButton({
  isRecording,
  onClick,
}: {
  isRecording: boolean;
  onClick: () => void;
}) {
  const label = isRecording ? "Stop recording" : "Start recording";
  return (
    <WithTooltip text={label} shortcut="Space">
      <button
        type="button"
        aria-label={label}
        onClick={onClick}
        // Space belongs to the page's own key: a focused button would take it as a second click.
        onKeyDown={(event) => event.key === " " && event.preventDefault()}
        onKeyUp={(event) => event.key === " " && event.preventDefault()}
        className={cn(
          "flex size-11 cursor-pointer items-center justify-center rounded-lg bg-recording",
          "text-white transition-colors hover:bg-recording/70",
          isRecording && "animate-[pulse_2s_ease-in-out_infinite]",
        )}
      >
        {isRecording ? (
          <Square className="size-4" fill="currentColor" />
        ) : (
          <Circle className="size-4" fill="currentColor" />
        )}
      </button>
    </WithTooltip>
  );
}
