import {
  memo,
  useLayoutEffect,
  useRef,
  useState,
  type MouseEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { flushSync } from "react-dom";
import { Bookmark, MessageSquare, Share, Trash2 } from "lucide-react";
import { VideoThumbnail } from "../VideoThumbnail";
import { Tooltip, TooltipContent, TooltipTrigger } from "../ui/Tooltip";
import type { Video } from "../../lib/records";
import { cn } from "../../lib/utils";
import { formatClock } from "../../utils/videoCardText";
import { percentOf } from "../../utils/trimRange";

export interface VideoCardProps {
  video: Video;
  exerciseName: string;
  showPhysioBookmarks: boolean;
  /** The recording time text ("3:07 PM", "Yesterday", ...), worked out by the grid. */
  recordedText: string;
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
  // The tooltip is mounted only once the pointer comes near: a grid shows dozens of cards with
  // four buttons each, and mounting every tooltip would double the cost of drawing it on each
  // filter change. (Arming it on focus would remount the button and lose the focus; the label
  // is there for the keyboard.) Arming puts a new button in place of the old one, so it happens
  // at once on entry: done later, it could fall between a press and its release, and a click
  // split across the two buttons is no click at all.
  const [armed, setArmed] = useState(false);
  const arm = () => {
    if (!armed) flushSync(() => setArmed(true));
  };
  // The card opens the take on any click that a button does not take for itself.
  const click = (event: MouseEvent) => {
    event.stopPropagation();
    onClick();
  };
  const button = (
    <button
      type="button"
      aria-label={label}
      onClick={click}
      onPointerEnter={arm}
      className={cn(
        "flex size-8 cursor-pointer items-center justify-center rounded-full bg-black/75",
        "text-white transition-colors hover:bg-black [&_svg]:size-4",
        "@max-[210px]:size-5 @max-[210px]:[&_svg]:size-3.5",
        className,
      )}
    >
      {children}
    </button>
  );
  if (!armed) return button;
  return (
    <Tooltip>
      <TooltipTrigger asChild>{button}</TooltipTrigger>
      <TooltipContent>{label}</TooltipContent>
    </Tooltip>
  );
}

// Made once: the icons never change, so a card drawn again leaves them alone.
const BOOKMARK_ICON = <Bookmark />;
const BOOKMARKED_ICON = <Bookmark className="fill-current" />;
const EXPORT_ICON = <Share />;
const COMMENT_ICON = <MessageSquare />;
const DELETE_ICON = <Trash2 />;

/**
 * The grid hands a card's place to another take when the filters or the list change. A button
 * of the card that had the focus then loses it, as it would if the card had gone: a key press
 * meant for one take must not act on the next.
 */
function useFocusDroppedOnNewTake(card: RefObject<HTMLElement | null>, videoId: string) {
  const shown = useRef(videoId);
  useLayoutEffect(() => {
    if (shown.current === videoId) return;
    shown.current = videoId;
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && card.current?.contains(focused)) focused.blur();
  }, [card, videoId]);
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
  recordedText,
  onSelect,
  onDelete,
  onCommentClick,
  onToggleBookmarkedForPhysio,
  onToggleMarkedForExport,
}: VideoCardProps) {
  const marked = video.markedForExport;
  const bookmarked = showPhysioBookmarks && video.bookmarkedForPhysio;
  const card = useRef<HTMLDivElement>(null);
  useFocusDroppedOnNewTake(card, video.id);
  return (
    <div
      ref={card}
      role="button"
      tabIndex={0}
      aria-label={`Open ${exerciseName} video`}
      data-video-card={video.id}
      onClick={() => onSelect(video)}
      onKeyDown={(event) => {
        if (event.target === event.currentTarget && event.key === "Enter") onSelect(video);
      }}
      className={cn(
        "group @container relative aspect-video cursor-pointer overflow-hidden rounded-lg bg-black",
        marked ? "border-[6px] border-marked-export" : bookmarked && "border-[6px] border-starred",
      )}
    >
      <VideoThumbnail video={video} alt={`${exerciseName} video thumbnail`} />
      <span
        className={cn(
          "absolute left-2 top-2 max-w-[80%] truncate rounded px-2 py-0.5 text-xs text-white",
          "@max-[210px]:left-1.5 @max-[210px]:top-1.5",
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
      {/* The time and the buttons share the bottom row while both fit; on a narrower card the
          buttons go up a row, so neither covers the other. A card under 210 px (the grid makes
          them just past each step to more columns) takes smaller buttons and margins, so that
          the name, the buttons and the time fit above one another inside a marked take's border. */}
      <div
        className={cn(
          "absolute inset-x-2 bottom-3 flex flex-wrap-reverse items-end justify-between gap-x-2 gap-y-1.5",
          "@max-[210px]:inset-x-1.5 @max-[210px]:bottom-2 @max-[210px]:gap-y-0.5",
        )}
      >
        <span
          className="whitespace-nowrap rounded bg-black/75 px-2 py-0.5 text-xs text-white"
          data-testid="card-time"
        >
          {recordedText} • {formatClock(video.duration)}
        </span>
        <div className="ml-auto flex gap-1.5 @max-[210px]:gap-1">
          {onToggleBookmarkedForPhysio && (
            <CardButton
              label={video.bookmarkedForPhysio ? "Remove bookmark for physio review" : "Bookmark for physio review"}
              onClick={() => onToggleBookmarkedForPhysio(video)}
              className={cn(video.bookmarkedForPhysio && "text-starred")}
            >
              {video.bookmarkedForPhysio ? BOOKMARKED_ICON : BOOKMARK_ICON}
            </CardButton>
          )}
          <CardButton
            label={marked ? "Unmark for export" : "Mark for export"}
            onClick={() => onToggleMarkedForExport(video)}
            className={cn(marked && "bg-marked-export hover:bg-marked-export/90")}
          >
            {EXPORT_ICON}
          </CardButton>
          {video.comment && (
            <CardButton label="Open comment" onClick={() => onCommentClick(video)}>
              {COMMENT_ICON}
            </CardButton>
          )}
          <CardButton label="Delete video" onClick={() => onDelete(video)} className="hover:bg-delete">
            {DELETE_ICON}
          </CardButton>
        </div>
      </div>
      <TrimBar video={video} />
    </div>
  );
});
