// Polls the storage figures for as long as the component that uses it is mounted. Every user
// polls on its own; a failed poll keeps the last figures rather than blanking them.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  freePercentOf,
  isLowDisk,
  parseDiskSpaceInfo,
  type DiskSpaceInfo,
} from "../lib/diskSpace";
import { invoke } from "../lib/nativeInvoke";

export const DISK_SPACE_POLL_MS = 600_000;

export interface UseDiskSpaceReturn {
  data: DiskSpaceInfo | null;
  isLoading: boolean;
  freePercent: number | null;
  isLow: boolean;
  refresh(): Promise<void>;
}

export function useDiskSpace(): UseDiskSpaceReturn {
  const [data, setData] = useState<DiskSpaceInfo | null>(null);
  const [isLoading, setIsLoading] = useState(true);
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    try {
      const answer = await invoke("get_disk_space_info");
      const info = parseDiskSpaceInfo(answer);
      if (!info) throw new Error("Unexpected disk space answer");
      if (mounted.current) setData(info);
    } catch (error) {
      console.error("[DISK_SPACE] Failed to get disk space info:", error);
    } finally {
      if (mounted.current) setIsLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    const timer = window.setInterval(() => void refresh(), DISK_SPACE_POLL_MS);
    return () => {
      mounted.current = false;
      window.clearInterval(timer);
    };
  }, [refresh]);

  const freePercent = freePercentOf(data);
  return { data, isLoading, freePercent, isLow: isLowDisk(freePercent), refresh };
}
