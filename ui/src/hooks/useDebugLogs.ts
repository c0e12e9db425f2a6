// The log texts of the debug dialog: read when its logs tab becomes active and when the source or
// the limit changes on it, and kept while the dialog is closed.
import { useCallback, useEffect, useState } from "react";
import { getFrontendLogs } from "../lib/consoleBridge";
import { invoke } from "../lib/nativeInvoke";
import { getRecordingLogs } from "../lib/recordingLogs";

export type LogSource = "server" | "frontend" | "recording";
export const LOG_LIMITS = [200, 500, 1000] as const;
export type LogLimit = (typeof LOG_LIMITS)[number];

const FAILURE: Record<LogSource, [shown: string, logged: string]> = {
  server: ["Error loading logs: ", "Failed to load logs:"],
  frontend: ["Error loading frontend logs: ", "Failed to load frontend logs:"],
  recording: ["Error loading recording logs: ", "Failed to load recording logs:"],
};

async function readSource(source: LogSource, limit: number): Promise<string> {
  if (source === "frontend") return getFrontendLogs(limit);
  if (source === "recording") return getRecordingLogs(limit);
  return String(await invoke<string>("get_recent_logs", { lines: limit }));
}

/** Lines that contain the search text, in any letter case; all of it for a blank search. */
export function filterLogText(text: string, search: string): string {
  const needle = search.trim().toLowerCase();
  if (!needle) return text;
  return text
    .split("\n")
    .filter((line) => line.toLowerCase().includes(needle))
    .join("\n");
}

export function useDebugLogs(active: boolean) {
  const [source, setSource] = useState<LogSource>("server");
  const [limit, setLimit] = useState<LogLimit>(500);
  const [texts, setTexts] = useState<Record<LogSource, string>>({
    server: "",
    frontend: "",
    recording: "",
  });
  const [loading, setLoading] = useState(false);

  const load = useCallback(async () => {
    setLoading(true);
    let text: string;
    try {
      text = await readSource(source, limit);
    } catch (error) {
      const [shown, logged] = FAILURE[source];
      console.error(logged, error);
      text = `${shown}${String(error)}`;
    }
    setTexts((previous) => ({ ...previous, [source]: text }));
    setLoading(false);
  }, [source, limit]);

  useEffect(() => {
    if (active) void load();
  }, [active, load]);

  return { source, setSource, limit, setLimit, texts, loading, load };
}
