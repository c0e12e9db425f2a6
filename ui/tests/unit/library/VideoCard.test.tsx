import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { VideoCard, type VideoCardProps } from "../../../src/Components/library/VideoCard";
import type { Video } from "../../../src/lib/records";
import { videoRecord } from "../videoRecord";

afterEach(cleanup);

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
    const { rerender } = render(<VideoCard {...props(videoRecord("first"))} />);
    const mark = screen.getByRole("button", { name: "Mark for export" });
    mark.focus();
    rerender(<VideoCard {...props(videoRecord("first"))} />);
    expect(document.activeElement).toBe(mark);

    rerender(<VideoCard {...props(videoRecord("second"))} />);
    expect(screen.getByRole("button", { name: "Mark for export" })).toBe(mark);
    expect(document.activeElement).toBe(document.body);
  });
});
