// The card grid. Only the rows in and near the viewport are rendered: a library of thousands of
// takes would otherwise cost a long render on every filter change. Every row has a height known
// from the layout (cards are plain 16:9 frames), so nothing has to be measured.
//
// Rows and cards are keyed by their place in the grid, not by take: a filter change then writes
// new texts and pictures into the elements already on screen instead of replacing every one of
// them, which is what costs the browser its time (building, styling and laying out a few hundred
// new elements). A card handed another take drops the focus of its buttons (VideoCard), and its
// thumbnail starts over with the new name.
import { useEffect, useMemo, useState, type RefObject } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { Separator } from "../ui/Separator";
import { Skeleton } from "../ui/Skeleton";
import type { Exercise, Video } from "../../lib/records";
import { effectiveExerciseId } from "../../utils/videoFilters";
import { formatRecordedAgo } from "../../utils/videoCardText";
import { formatGroupCount, type DayGroup } from "../../utils/videoGrouping";
import { VideoCard } from "./VideoCard";

const REM_PX = 17.6;
const GAP_PX = 1.5 * REM_PX;
const PADDING_PX = 1.5 * REM_PX;
const HEADER_PX = 3 * REM_PX;
/** Window widths at which the grid gains a column (48, 64 and 80 rem at 16 px per rem). */
const COLUMN_BREAKPOINTS_PX = [768, 1024, 1280];

export function columnsForWidth(windowWidth: number): number {
  return 1 + COLUMN_BREAKPOINTS_PX.filter((min) => windowWidth >= min).length;
}

type GridRow =
  | { kind: "header"; key: string; label: string; count: number }
  | { kind: "cards"; key: string; videos: Video[] };

function gridRows(groups: readonly DayGroup[], columns: number): GridRow[] {
  const rows: GridRow[] = [];
  for (const group of groups) {
    rows.push({ kind: "header", key: `h:${group.label}`, label: group.label, count: group.videos.length });
    for (let i = 0; i < group.videos.length; i += columns) {
      const videos = group.videos.slice(i, i + columns);
      rows.push({ kind: "cards", key: `r:${videos[0]!.id}`, videos });
    }
  }
  return rows;
}

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return width;
}

function useContentWidth(ref: RefObject<HTMLDivElement | null>): number {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => setWidth(Math.max(0, element.clientWidth - 2 * PADDING_PX));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

export interface VideoGridProps {
  videosByDay: readonly DayGroup[];
  exercises: readonly Exercise[];
  onVideoSelect(video: Video): void;
  onDelete(video: Video): void;
  onCommentClick(video: Video): void;
  onToggleBookmarkedForPhysio?: (video: Video) => void;
  onToggleMarkedForExport(video: Video): void;
  showPhysioBookmarks: boolean;
  loading: boolean;
  allVideosLength: number;
  scrollRef: RefObject<HTMLDivElement | null>;
}

export function VideoGrid({
  videosByDay,
  exercises,
  onVideoSelect,
  onDelete,
  onCommentClick,
  onToggleBookmarkedForPhysio,
  onToggleMarkedForExport,
  showPhysioBookmarks,
  loading,
  allVideosLength,
  scrollRef,
}: VideoGridProps) {
  const columns = columnsForWidth(useWindowWidth());
  const contentWidth = useContentWidth(scrollRef);
  const cardHeight = contentWidth > 0 ? ((contentWidth - (columns - 1) * GAP_PX) / columns) * (9 / 16) : 200;
  const rows = useMemo(() => gridRows(videosByDay, columns), [videosByDay, columns]);
  const names = useMemo(() => new Map(exercises.map((exercise) => [exercise.id, exercise.name])), [exercises]);
  // One "now" per render of the grid, so every card counts its age from the same moment. Cards
  // get the text, not the moment, so that a card whose text is unchanged is not drawn again.
  const now = Date.now();

  // The virtualiser works the row positions out again whenever the key function is a new one, so
  // there is a new one exactly when the rows or their height change.
  const getItemKey = useMemo(() => (index: number) => rows[index]!.key, [rows, cardHeight]);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (index) => (rows[index]!.kind === "header" ? HEADER_PX : cardHeight + GAP_PX),
    getItemKey,
    overscan: 2,
    paddingStart: PADDING_PX,
    paddingEnd: PADDING_PX,
    initialRect: { width: 1024, height: 768 },
  });

  if (loading && allVideosLength === 0) {
    return (
      <div className="p-6">
        <h3 className="mb-4 text-lg font-semibold">Loading videos...</h3>
        <div
          className="grid gap-6"
          style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
        >
          {Array.from({ length: 8 }, (_, i) => (
            <Skeleton key={i} className="aspect-video w-full" />
          ))}
        </div>
      </div>
    );
  }

  if (allVideosLength === 0) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-1 p-6 text-center">
        <p className="text-lg font-semibold">No videos found</p>
        <p className="text-sm text-muted-foreground">Try adjusting your filters</p>
      </div>
    );
  }

  return (
    <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
      {virtualizer.getVirtualItems().map((item) => {
        const row = rows[item.index]!;
        return (
          // Each row has a fixed height, so the browser may lay it out on its own.
          <div
            key={item.index}
            className="absolute inset-x-0 px-6 [contain:strict]"
            style={{ transform: `translateY(${item.start}px)`, height: item.size }}
          >
            {row.kind === "header" ? (
              <div className="flex h-full flex-col justify-center gap-2" data-testid="day-group">
                <h3 className="text-lg font-semibold">
                  <span data-testid="day-label">{row.label}</span>{" "}
                  <span className="text-sm font-normal text-muted-foreground">
                    {formatGroupCount(row.count)}
                  </span>
                </h3>
                <Separator />
              </div>
            ) : (
              <div
                className="grid gap-6"
                style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, height: cardHeight }}
              >
                {row.videos.map((video, column) => (
                  <VideoCard
                    key={column}
                    video={video}
                    exerciseName={names.get(effectiveExerciseId(video)) ?? "Other"}
                    showPhysioBookmarks={showPhysioBookmarks}
                    recordedText={formatRecordedAgo(video.timestamp, now)}
                    onSelect={onVideoSelect}
                    onDelete={onDelete}
                    onCommentClick={onCommentClick}
                    onToggleBookmarkedForPhysio={onToggleBookmarkedForPhysio}
                    onToggleMarkedForExport={onToggleMarkedForExport}
                  />
                ))}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
