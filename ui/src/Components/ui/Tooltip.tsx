import type { ComponentProps } from "react";
import * as TooltipPrimitive from "@radix-ui/react-tooltip";
import { cn } from "../../lib/utils";
import { POPUP_MOTION } from "./popupMotion";

/** Without a setting a tooltip waits 700 ms before it shows. */
export const DEFAULT_TOOLTIP_DELAY_MS = 700;

// A tooltip closes as soon as the pointer leaves its trigger. Kept open for a pointer on its way
// to the tip, it would close only at a later move outside the path, and a quick move away that
// ended at once left it on screen. No tip here holds anything to point at.
export function TooltipProvider({
  delayDuration = DEFAULT_TOOLTIP_DELAY_MS,
  disableHoverableContent = true,
  ...props
}: ComponentProps<typeof TooltipPrimitive.Provider>) {
  return (
    <TooltipPrimitive.Provider
      delayDuration={delayDuration}
      disableHoverableContent={disableHoverableContent}
      {...props}
    />
  );
}

// Each tooltip brings its own provider, so a caller needs nothing above it and its delay applies
// to it alone.
export function Tooltip({
  delayDuration = DEFAULT_TOOLTIP_DELAY_MS,
  ...props
}: ComponentProps<typeof TooltipPrimitive.Root>) {
  return (
    <TooltipProvider delayDuration={delayDuration}>
      <TooltipPrimitive.Root delayDuration={delayDuration} {...props} />
    </TooltipProvider>
  );
}

export const TooltipTrigger = TooltipPrimitive.Trigger;

export function TooltipContent({
  className,
  sideOffset = 4,
  ...props
}: ComponentProps<typeof TooltipPrimitive.Content>) {
  return (
    <TooltipPrimitive.Portal>
      <TooltipPrimitive.Content
        sideOffset={sideOffset}
        className={cn(
          "z-50 overflow-hidden rounded-md border bg-popover px-3 py-1.5 text-sm",
          "text-popover-foreground shadow-md",
          POPUP_MOTION,
          className,
        )}
        {...props}
      />
    </TooltipPrimitive.Portal>
  );
}
