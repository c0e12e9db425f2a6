import { createContext, useContext, useState, type ReactNode } from "react";
import { createTakeFiles, type TakeFiles } from "../lib/takeFiles";

const TakeFilesContext = createContext<TakeFiles | null>(null);

/**
 * Mounted once above the router: a take's file is handed from the live view to the review page
 * and outlives both while its upload runs.
 */
export function TakeFilesProvider({ children }: { children: ReactNode }) {
  const [files] = useState(createTakeFiles);
  return <TakeFilesContext.Provider value={files}>{children}</TakeFilesContext.Provider>;
}

export function useTakeFiles(): TakeFiles {
  const value = useContext(TakeFilesContext);
  if (!value) throw new Error("useTakeFiles must be used within a TakeFilesProvider");
  return value;
}
