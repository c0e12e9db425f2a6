import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { VideoCard, type VideoCardProps } from "../../../src/Components/library/VideoCard";
import type { Video } from "../../../src/lib/records";

afterEach(cleanup);

function take(id: string): Video {
  return {
    id,
    filename: `${id}.webm`,
    exerciseId: "squat",
    timestamp: 0,
    duration: 5,
    thumbnail: null,
    thumbnailFilename: null,
    thumbnailDataUrl: null,
    trimStart: null,
    trimEnd: null,
    comment: null,
    bookmarkedForPhysio: false,
    markedForExport: false,
    createdAt: null,
  };
}

describe("a card of the grid handed to another take", () => {
  // The grid keys cards by their place, so a filter change or a refreshed list puts another take
  // into the same card.
  it("drops the focus of its buttons, so a key press meant for one take cannot act on the next", () => {
    const props = (video: Video): VideoCardProps => ({
      video,
      exerciseName: "Squat",
      showPhysioBookmarks: false,
      recordedText: "3:07 PM",
      onSelect: vi.fn(),
      onDelete: vi.fn(),
      onCommentClick: vi.fn(),
      onToggleMarkedForExport: vi.fn(),
    });
    const { rerender } = render(<VideoCard {...props(take("first"))} />);
    const mark = screen.getByRole("button", { name: "Mark for export" });
    mark.focus();
    rerender(<VideoCard {...props(take("first"))} />);
    expect(document.activeElement).toBe(mark);

    rerender(<VideoCard {...props(take("second"))} />);
    expect(screen.getByRole("button", { name: "Mark for export" })).toBe(mark);
    expect(document.activeElement).toBe(document.body);
  });
});
