import { createContext, useContext, useState, useSyncExternalStore, type ReactNode } from "react";
import { useLeaveGuard } from "../hooks/useLeaveGuard";
import { createTakeFiles, type TakeFiles } from "../lib/takeFiles";

const TakeFilesContext = createContext<TakeFiles | null>(null);

/**
 * Mounted once above the router: a take's file is handed from the live view to the review page
 * and outlives both while its upload runs; closing the window until then would lose it.
 */
export function TakeFilesProvider({ children }: { children: ReactNode }) {
  const [files] = useState(createTakeFiles);
  useLeaveGuard(useSyncExternalStore(files.subscribe, files.uploading));
  return <TakeFilesContext.Provider value={files}>{children}</TakeFilesContext.Provider>;
}

export function useTakeFiles(): TakeFiles {
  const value = useContext(TakeFilesContext);
  if (!value) throw new Error("useTakeFiles must be used within a TakeFilesProvider");
  return value;
}
