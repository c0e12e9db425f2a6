// The texts on a library card. Unlike the day groups, the recording time counts whole 24-hour
// periods, so a take of 23 hours ago shows its time of day even when it sits under "Yesterday".

const MS_PER_DAY = 86_400_000;
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** "3:07 PM", written out by hand: the locale formatters may put a narrow no-break space there. */
export function formatTimeOfDay(value: number): string {
  const date = new Date(value);
  const hours = date.getHours();
  const minutes = String(date.getMinutes()).padStart(2, "0");
  return `${hours % 12 || 12}:${minutes} ${hours < 12 ? "AM" : "PM"}`;
}

/**
 * The time of day within 24 hours, "Yesterday" within 48, "{n} days ago" up to a week, else the
 * short date ("Mar 5"). A take dated in the future (a clock set back) shows its date.
 */
export function formatRecordedAgo(timestamp: number, now: number = Date.now()): string {
  const periods = Math.floor((now - timestamp) / MS_PER_DAY);
  if (periods === 0) return formatTimeOfDay(timestamp);
  if (periods === 1) return "Yesterday";
  if (periods >= 2 && periods <= 6) return `${periods} days ago`;
  const date = new Date(timestamp);
  return `${MONTHS[date.getMonth()]} ${date.getDate()}`;
}

/** Whole minutes, a colon and two-digit seconds ("1:05"); an unknown length reads "0:00". */
export function formatClock(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}
