import { Video } from "lucide-react";
import { cn } from "../lib/utils";

export interface VideoCountProps {
  count: number;
  className?: string;
  variant?: "default" | "muted";
}

/** How many takes an exercise got today; nothing for none. */
export function VideoCount({ count, className = "", variant = "default" }: VideoCountProps) {
  if (count === 0) return null;
  const muted = variant === "muted";
  return (
    <span className={cn("inline-flex shrink-0 items-center gap-[2px]", className)}>
      <span
        className={cn("text-sm font-medium", muted ? "text-muted-foreground/70" : "text-starred")}
      >
        {count}
      </span>
      <Video
        aria-hidden
        fill="currentColor"
        className={cn("size-4", muted ? "text-muted-foreground/50" : "text-starred")}
      />
    </span>
  );
}
