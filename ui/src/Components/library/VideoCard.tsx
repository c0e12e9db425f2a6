import { memo, type MouseEvent, type ReactNode } from "react";
import { Bookmark, MessageSquare, Share, Trash2 } from "lucide-react";
import { VideoThumbnail } from "../VideoThumbnail";
import { Tooltip, TooltipContent, TooltipTrigger } from "../ui/Tooltip";
import type { Video } from "../../lib/records";
import { cn } from "../../lib/utils";
import { formatClock, formatRecordedAgo } from "../../utils/videoCardText";
import { percentOf } from "../../utils/trimRange";

export interface VideoCardProps {
  video: Video;
  exerciseName: string;
  showPhysioBookmarks: boolean;
  now: number;
  onSelect(video: Video): void;
  onDelete(video: Video): void;
  onCommentClick(video: Video): void;
  onToggleBookmarkedForPhysio?: (video: Video) => void;
  onToggleMarkedForExport(video: Video): void;
}

function CardButton({
  label,
  onClick,
  className,
  children,
}: {
  label: string;
  onClick(): void;
  className?: string;
  children: ReactNode;
}) {
  // The card opens the take on any click that a button does not take for itself.
  const click = (event: MouseEvent) => {
    event.stopPropagation();
    onClick();
  };
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <button
          type="button"
          aria-label={label}
          onClick={click}
          className={cn(
            "flex size-8 cursor-pointer items-center justify-center rounded-full bg-black/75",
            "text-white transition-colors hover:bg-black [&_svg]:size-4",
            className,
          )}
        >
          {children}
        </button>
      </TooltipTrigger>
      <TooltipContent>{label}</TooltipContent>
    </Tooltip>
  );
}

function TrimBar({ video }: { video: Video }) {
  const { duration } = video;
  if (!(duration > 0)) return null;
  if (video.trimStart === null && video.trimEnd === null) {
    return <div className="absolute inset-x-0 bottom-0 h-1.5 bg-neutral-700" data-testid="trim-bar" />;
  }
  const start = percentOf(video.trimStart ?? 0, duration);
  const end = percentOf(video.trimEnd ?? duration, duration);
  return (
    <div className="absolute inset-x-0 bottom-0 flex h-1.5" data-testid="trim-bar">
      {start > 0 && <div className="bg-neutral-700" style={{ width: `${start}%` }} />}
      <div className="bg-trim-timeline" style={{ width: `${Math.max(0, end - start)}%` }} />
      {end < 100 && <div className="bg-neutral-700" style={{ width: `${100 - end}%` }} />}
    </div>
  );
}

export const VideoCard = memo(function VideoCard({
  video,
  exerciseName,
  showPhysioBookmarks,
  now,
  onSelect,
  onDelete,
  onCommentClick,
  onToggleBookmarkedForPhysio,
  onToggleMarkedForExport,
}: VideoCardProps) {
  const marked = video.markedForExport;
  const bookmarked = showPhysioBookmarks && video.bookmarkedForPhysio;
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={`Open ${exerciseName} video`}
      data-video-card={video.id}
      onClick={() => onSelect(video)}
      onKeyDown={(event) => {
        if (event.target === event.currentTarget && event.key === "Enter") onSelect(video);
      }}
      className={cn(
        "group relative aspect-video cursor-pointer overflow-hidden rounded-lg bg-black",
        marked ? "border-[6px] border-marked-export" : bookmarked && "border-[6px] border-starred",
      )}
    >
      <VideoThumbnail video={video} alt={`${exerciseName} video thumbnail`} />
      <span
        className={cn(
          "absolute left-2 top-2 max-w-[80%] truncate rounded px-2 py-0.5 text-xs text-white",
          marked
            ? "bg-marked-export"
            : bookmarked
              ? "bg-starred text-starred-foreground"
              : "bg-black/75",
        )}
        data-testid="card-exercise-name"
      >
        {exerciseName}
      </span>
      <span
        className="absolute bottom-3 left-2 rounded bg-black/75 px-2 py-0.5 text-xs text-white"
        data-testid="card-time"
      >
        {formatRecordedAgo(video.timestamp, now)} • {formatClock(video.duration)}
      </span>
      <div className="absolute bottom-3 right-2 flex gap-1.5">
        {onToggleBookmarkedForPhysio && (
          <CardButton
            label={video.bookmarkedForPhysio ? "Remove bookmark for physio review" : "Bookmark for physio review"}
            onClick={() => onToggleBookmarkedForPhysio(video)}
            className={cn(video.bookmarkedForPhysio && "text-starred")}
          >
            <Bookmark className={cn(video.bookmarkedForPhysio && "fill-current")} />
          </CardButton>
        )}
        <CardButton
          label={marked ? "Unmark for export" : "Mark for export"}
          onClick={() => onToggleMarkedForExport(video)}
          className={cn(marked && "bg-marked-export hover:bg-marked-export/90")}
        >
          <Share />
        </CardButton>
        {video.comment && (
          <CardButton label="Open comment" onClick={() => onCommentClick(video)}>
            <MessageSquare />
          </CardButton>
        )}
        <CardButton label="Delete video" onClick={() => onDelete(video)} className="hover:bg-delete">
          <Trash2 />
        </CardButton>
      </div>
      <TrimBar video={video} />
    </div>
  );
});
