// Apart from the day groups, so that what counts takes (the export run, above every page) does
// not bring the date formatting of the library into the first screen's script.

/** "1 video", "12 videos". */
export function formatVideoCount(count: number): string {
  return `${count} ${count === 1 ? "video" : "videos"}`;
}
