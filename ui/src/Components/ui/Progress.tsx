import type { ComponentProps } from "react";
import * as ProgressPrimitive from "@radix-ui/react-progress";
import { cn } from "../../lib/utils";

/** The share of the bar to fill, in percent: out-of-range values are clamped, none is 0. */
export function clampProgress(value: number | null | undefined): number {
  if (value === null || value === undefined || Number.isNaN(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

export interface ProgressProps extends ComponentProps<typeof ProgressPrimitive.Root> {
  indicatorClassName?: string;
}

export function Progress({ className, indicatorClassName, value, ...props }: ProgressProps) {
  const filled = clampProgress(value);
  return (
    <ProgressPrimitive.Root
      className={cn(
        "relative h-[8px] w-full overflow-hidden rounded-full bg-primary/20",
        className,
      )}
      value={filled}
      {...props}
    >
      <ProgressPrimitive.Indicator
        className={cn(
          "h-full w-full flex-1 bg-primary transition-all duration-300",
          indicatorClassName,
        )}
        style={{ transform: `translateX(-${100 - filled}%)` }}
      />
    </ProgressPrimitive.Root>
  );
}
