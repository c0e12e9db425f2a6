import type { ReactNode } from "react";
import { BaseLayout } from "./BaseLayout";
import { NavigationHeader } from "./NavigationHeader";

/** The frame with the navigation header; the page scrolls its own content, the frame never. */
export function NavigationLayout({ children }: { children: ReactNode }) {
  return (
    <BaseLayout>
      <div className="flex h-screen flex-col overflow-hidden">
        <NavigationHeader />
        <div className="min-h-0 flex-1">{children}</div>
      </div>
    </BaseLayout>
  );
}
