import { createContext, useContext, type ReactNode } from "react";
import { useRehabSession, type RehabSession } from "../hooks/useRehabSession";

interface RehabSessionContextValue {
  session: RehabSession;
}

const RehabSessionContext = createContext<RehabSessionContextValue | null>(null);

/** Mounted once above the router, so the phones stay paired across every change of page. */
export function RehabSessionProvider({ children }: { children: ReactNode }) {
  const session = useRehabSession();
  return <RehabSessionContext.Provider value={{ session }}>{children}</RehabSessionContext.Provider>;
}

export function useRehabSessionContext(): RehabSessionContextValue {
  const value = useContext(RehabSessionContext);
  if (!value) throw new Error("useRehabSessionContext must be used within a RehabSessionProvider");
  return value;
}
