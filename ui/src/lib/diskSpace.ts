// The storage figures the native side reports, and the two ways the screens write byte counts.

export const DISK_SPACE_FIELDS = [
  "app_total_bytes",
  "videos_bytes",
  "thumbnails_bytes",
  "database_bytes",
  "disk_total_bytes",
  "disk_free_bytes",
] as const;

export type DiskSpaceInfo = Record<(typeof DISK_SPACE_FIELDS)[number], number>;

/** Below this share of free space the header warns. */
export const LOW_DISK_FREE_PERCENT = 10;

/** The answer of `get_disk_space_info`, or null when it is not the six byte counts. */
export function parseDiskSpaceInfo(answer: unknown): DiskSpaceInfo | null {
  if (typeof answer !== "object" || answer === null) return null;
  const record = answer as Record<string, unknown>;
  const info = {} as DiskSpaceInfo;
  for (const field of DISK_SPACE_FIELDS) {
    const value = record[field];
    if (typeof value !== "number" || !Number.isFinite(value) || value < 0) return null;
    info[field] = value;
  }
  return info;
}

/** Free share of the volume in percent; null without figures or for a volume of no size. */
export function freePercentOf(info: DiskSpaceInfo | null): number | null {
  if (!info || info.disk_total_bytes <= 0) return null;
  return (info.disk_free_bytes / info.disk_total_bytes) * 100;
}

export function isLowDisk(freePercent: number | null): boolean {
  return freePercent !== null && freePercent < LOW_DISK_FREE_PERCENT;
}

const BYTE_UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

/** "0 B", "2 KB", "1.50 MB": whole numbers up to KB, two decimals from MB on. */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  const power = Math.floor(Math.log(bytes) / Math.log(1024));
  const index = Math.min(Math.max(power, 0), BYTE_UNITS.length - 1);
  const value = bytes / 1024 ** index;
  return `${value.toFixed(index <= 1 ? 0 : 2)} ${BYTE_UNITS[index]}`;
}

export function formatGB(bytes: number): string {
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}
