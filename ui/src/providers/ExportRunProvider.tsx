import { createContext, useContext, type ReactNode } from "react";
import { useExportRun, type ExportRunControl } from "../hooks/useExportRun";

const ExportRunContext = createContext<ExportRunControl | null>(null);

/** Mounted once above the router, so an export outlives the dialog and the page it began on. */
export function ExportRunProvider({ children }: { children: ReactNode }) {
  const control = useExportRun();
  return <ExportRunContext.Provider value={control}>{children}</ExportRunContext.Provider>;
}

export function useExportRunContext(): ExportRunControl {
  const value = useContext(ExportRunContext);
  if (!value) throw new Error("useExportRunContext must be used within an ExportRunProvider");
  return value;
}
