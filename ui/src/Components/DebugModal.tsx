import { useEffect, useState } from "react";
import { toast } from "sonner";
import { Check, Copy, RefreshCw, Search, Video } from "lucide-react";
import { useDebugLogs, filterLogText, LOG_LIMITS, type LogSource } from "../hooks/useDebugLogs";
import { useDiskSpace } from "../hooks/useDiskSpace";
import type { Camera, WsStatus } from "../hooks/useRehabSession";
import { isAnalyticsEnabled, isAnalyticsLoaded, NO_CAPTURE_CLASS } from "../lib/analytics";
import { formatBytes } from "../lib/diskSpace";
import { cn } from "../lib/utils";
import { Button } from "./ui/Button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogHeader,
  DialogTitle,
} from "./ui/Dialog";
import { Input } from "./ui/Input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "./ui/Select";
import { Separator } from "./ui/Separator";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "./ui/Tabs";

const COPIED_MS = 2_000;

const STATUS_COLOUR: Record<string, string> = {
  green: "text-connection-connected",
  yellow: "text-connection-connecting",
  red: "text-recording",
};

const EMPTY_TEXT: Record<LogSource, string> = {
  server: "No logs found. Click Refresh to load logs.",
  frontend: "No frontend logs yet. Frontend logs appear here as you use the app.",
  recording: "No recording logs yet. Recording logs appear here during recording.",
};

export interface DebugModalProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  sessionId?: string;
  cameras?: ReadonlyMap<string, Camera>;
  wsStatus?: WsStatus | null;
  webrtcStatsEnabled: boolean;
  onWebRTCStatsToggle(enabled: boolean): void;
}

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

function testErrorTracking(): never {
  const initialised = isAnalyticsLoaded();
  const optedIn = initialised && isAnalyticsEnabled();
  console.log("[TEST] PostHog initialized:", initialised);
  console.log("[TEST] PostHog opted in:", optedIn);
  if (!initialised) {
    toast.error("PostHog not initialized", {
      description: "API key missing. PostHog won't capture this error.",
    });
  } else if (!optedIn) {
    toast.warning("Telemetry disabled", {
      description: "Enable telemetry in Settings to capture errors.",
    });
  } else {
    toast.success("Throwing test error", {
      description: "Check PostHog in a few seconds to see if it was captured.",
    });
  }
  // Left to escape on purpose: the window's error handler is what this tests.
  throw new Error("Test error from DebugModal - PostHog source map test");
}

/** The "Debug Info" dialog; it stays mounted while closed, so loaded logs survive reopening. */
export function DebugModal({
  open,
  onOpenChange,
  sessionId = "",
  cameras = new Map(),
  wsStatus = null,
  webrtcStatsEnabled,
  onWebRTCStatsToggle,
}: DebugModalProps) {
  const [tab, setTab] = useState<"info" | "logs">("info");
  const [search, setSearch] = useState("");
  const [copied, setCopied] = useState<LogSource | null>(null);
  const disk = useDiskSpace();
  // The tab outlives a closing, so a reopening on it shows the texts read before instead of
  // reading them again; the refresh button is there for news.
  const logs = useDebugLogs(tab === "logs");
  const { refresh: refreshDisk } = disk;

  useEffect(() => {
    if (open) void refreshDisk();
  }, [open, refreshDisk]);

  useEffect(() => {
    if (copied === null) return;
    const timer = window.setTimeout(() => setCopied(null), COPIED_MS);
    return () => window.clearTimeout(timer);
  }, [copied]);

  const text = logs.texts[logs.source];
  const filtered = filterLogText(text, search);
  const nothingLoaded = Object.values(logs.texts).every((value) => value === "");

  const copy = async () => {
    if (!filtered) return;
    try {
      await navigator.clipboard.writeText(filtered);
      setCopied(logs.source);
    } catch (error) {
      console.error("Failed to copy logs:", error);
    }
  };

  const sortedCameras = [...cameras.values()].sort((a, b) => (a.number || 0) - (b.number || 0));
  const data = disk.data;

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="flex max-h-[90vh] w-[95vw] max-w-[95vw] flex-col lg:max-w-[56rem]">
        <DialogHeader>
          <DialogTitle>Debug Info</DialogTitle>
          <DialogDescription>Technical details for debugging</DialogDescription>
        </DialogHeader>
        <Tabs
          value={tab}
          onValueChange={(value) => setTab(value as "info" | "logs")}
          className="flex min-h-0 flex-1 flex-col"
        >
          <TabsList>
            <TabsTrigger value="info">System Info</TabsTrigger>
            <TabsTrigger value="logs">Recent Logs</TabsTrigger>
          </TabsList>

          <TabsContent value="info" className="space-y-4 overflow-y-auto text-sm">
            <section className="space-y-2">
              <h3 className="font-semibold">Overlays</h3>
              <label className="flex items-center gap-2">
                <input
                  type="checkbox"
                  checked={webrtcStatsEnabled}
                  onChange={(event) => onWebRTCStatsToggle(event.target.checked)}
                />
                Show WebRTC Stats
              </label>
            </section>
            <Separator />
            <section className="space-y-2">
              <h3 className="font-semibold">Quick Actions</h3>
              <Button variant="outline" size="sm" onClick={testErrorTracking}>
                Test Error Tracking
              </Button>
            </section>
            <Separator />
            <section className="space-y-1">
              <h3 className="font-semibold">Session</h3>
              <p>
                Session ID: <span className={cn("font-mono", NO_CAPTURE_CLASS)}>{sessionId}</span>
              </p>
              <p>
                WebSocket Status:{" "}
                <span className={STATUS_COLOUR[wsStatus?.color ?? ""] ?? "text-muted-foreground"}>
                  {wsStatus?.message || "Unknown"}
                </span>
              </p>
            </section>
            <Separator />
            <section className="space-y-1">
              <h3 className="font-semibold">Storage</h3>
              {data ? (
                <>
                  <p>App Usage: {formatBytes(data.app_total_bytes)}</p>
                  <div className="pl-4">
                    <p>Videos: {formatBytes(data.videos_bytes)}</p>
                    <p>Thumbnails: {formatBytes(data.thumbnails_bytes)}</p>
                    <p>Database: {formatBytes(data.database_bytes)}</p>
                  </div>
                  <p>Disk Capacity: {formatBytes(data.disk_total_bytes)}</p>
                  <p>Free Space: {formatBytes(data.disk_free_bytes)}</p>
                </>
              ) : (
                <p>Loading...</p>
              )}
            </section>
            <Separator />
            <section className="space-y-2">
              <h3 className="font-semibold">Connected Cameras:</h3>
              {sortedCameras.length === 0 ? (
                <p className="text-muted-foreground">No cameras connected</p>
              ) : (
                sortedCameras.map((camera) => (
                  <div key={camera.uuid} data-testid="debug-camera" className="rounded border p-2">
                    <p className="flex items-center gap-2">
                      <Video className="size-4" />
                      Camera {camera.number}{" "}
                      {camera.connected ? (
                        <span className="text-connection-connected">● Active</span>
                      ) : (
                        <span className="text-recording">● Disconnected</span>
                      )}
                    </p>
                    <p>
                      UUID: <span className={cn("font-mono", NO_CAPTURE_CLASS)}>{camera.uuid}</span>
                    </p>
                    {camera.width !== undefined && camera.height !== undefined && (
                      <p>
                        {camera.width}x{camera.height} •{" "}
                        {camera.orientation ? capitalised(camera.orientation) : ""} •{" "}
                        {camera.aspectRatio}:1
                      </p>
                    )}
                  </div>
                ))
              )}
            </section>
          </TabsContent>

          <TabsContent value="logs" className="flex min-h-0 flex-1 flex-col gap-2">
            <Tabs value={logs.source} onValueChange={(value) => logs.setSource(value as LogSource)}>
              <TabsList>
                <TabsTrigger value="server">Server</TabsTrigger>
                <TabsTrigger value="frontend">Frontend</TabsTrigger>
                <TabsTrigger value="recording">Recording</TabsTrigger>
              </TabsList>
            </Tabs>
            <div className="flex items-center gap-2">
              <div className="relative flex-1">
                <Search className="absolute left-2 top-1/2 size-4 -translate-y-1/2 text-muted-foreground" />
                <Input
                  value={search}
                  onChange={(event) => setSearch(event.target.value)}
                  placeholder="Search logs..."
                  className="pl-8"
                />
              </div>
              {search !== "" && (
                <Button variant="ghost" size="sm" title="Clear search" onClick={() => setSearch("")}>
                  Clear
                </Button>
              )}
              <Select
                value={String(logs.limit)}
                onValueChange={(value) => logs.setLimit(Number(value) as (typeof LOG_LIMITS)[number])}
              >
                <SelectTrigger className="w-[90px]" aria-label="Lines">
                  <SelectValue />
                </SelectTrigger>
                <SelectContent>
                  {LOG_LIMITS.map((limit) => (
                    <SelectItem key={limit} value={String(limit)}>
                      {limit}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
              <Button
                variant="outline"
                size="icon"
                title={copied === logs.source ? "Copied!" : "Copy all logs to clipboard"}
                disabled={nothingLoaded}
                onClick={() => void copy()}
              >
                {copied === logs.source ? <Check /> : <Copy />}
              </Button>
              <Button
                variant="outline"
                size="icon"
                title="Refresh logs"
                disabled={logs.loading}
                onClick={() => void logs.load()}
              >
                <RefreshCw className={cn(logs.loading && "animate-spin")} />
              </Button>
            </div>
            <div className={cn("min-h-0 flex-1 overflow-auto rounded border p-2", NO_CAPTURE_CLASS)}>
              {logs.loading ? (
                <p className="text-muted-foreground">Loading logs...</p>
              ) : text === "" ? (
                <p className="text-muted-foreground">{EMPTY_TEXT[logs.source]}</p>
              ) : search.trim() !== "" && filtered.trim() === "" ? (
                <p className="text-muted-foreground">No matching logs found for "{search}"</p>
              ) : (
                <pre
                  data-testid="debug-log-text"
                  className="whitespace-pre-wrap break-all font-mono text-xs"
                >
                  {filtered}
                </pre>
              )}
            </div>
          </TabsContent>
        </Tabs>
      </DialogContent>
    </Dialog>
  );
}
