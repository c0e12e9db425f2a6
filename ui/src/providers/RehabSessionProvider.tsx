import type { ReactNode } from "react";

export function RehabSessionProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
