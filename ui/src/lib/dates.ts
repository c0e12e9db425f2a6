// Day arithmetic in the computer's local time zone. Days are counted on the calendar, never as
// 24-hour periods: a day the clocks move on is 23 or 25 hours long.

export type DateInput = Date | number;

const MS_PER_DAY = 86_400_000;

export function normalizeToMidnight(value: DateInput): Date {
  const date = new Date(value);
  date.setHours(0, 0, 0, 0);
  return date;
}

// The local calendar date as a day number on a clock without daylight-saving changes.
function dayNumber(value: DateInput): number {
  const date = new Date(value);
  return Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / MS_PER_DAY;
}

/**
 * The first moment of the local calendar day `days` after `value`'s (before it when negative).
 * Built from the calendar date, so a day the clocks move on is 23 or 25 hours long here too, and
 * a day whose midnight the clocks skip starts at the first hour it has.
 */
export function startOfDay(value: DateInput, days = 0): number {
  const date = new Date(value);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days).getTime();
}

/** Calendar days from `value`'s local date to today's; negative for a date after today. */
export function calendarDaysAgo(value: DateInput, now: DateInput = Date.now()): number {
  return dayNumber(now) - dayNumber(value);
}

export function isToday(value: DateInput): boolean {
  return calendarDaysAgo(value) === 0;
}

export function isYesterday(value: DateInput): boolean {
  return calendarDaysAgo(value) === 1;
}

/** Sunday 00:00 local time of the current week. */
export function getStartOfWeek(): Date {
  const start = normalizeToMidnight(Date.now());
  start.setDate(start.getDate() - start.getDay());
  return start;
}

// Made once: building a formatter costs far more than formatting, and the library labels
// thousands of takes on every filter change. The first formatter of a page also loads the
// locale's calendar data (some 30 ms), which is why the first screen's script leaves this module
// to the pages that show dates.
const LONG_DATE = new Intl.DateTimeFormat("en-US", {
  month: "long",
  day: "numeric",
  year: "numeric",
});

/** The local date in US English: "March 7, 2026". */
export function formatLongDate(value: DateInput): string {
  return LONG_DATE.format(new Date(value));
}

/**
 * "Today", "Yesterday", "{n} days ago" up to six days, then the date ("March 16, 2026"). A take
 * dated after today (the clock was set back) also shows its date: a negative count means nothing.
 */
export function formatDayLabel(value: DateInput, now: DateInput = Date.now()): string {
  const days = calendarDaysAgo(value, now);
  if (days === 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days >= 2 && days <= 6) return `${days} days ago`;
  return formatLongDate(value);
}
