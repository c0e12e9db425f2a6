import type { ReactNode } from "react";
import { Button, type ButtonProps } from "../ui/Button";
import { Tooltip, TooltipContent, TooltipTrigger } from "../ui/Tooltip";

const TOOLTIP_DELAY_MS = 300;

/** A small icon button whose tooltip is also its accessible name. */
export function TipButton({
  tip,
  children,
  ...props
}: Omit<ButtonProps, "aria-label"> & { tip: string; children: ReactNode }) {
  return (
    <Tooltip delayDuration={TOOLTIP_DELAY_MS}>
      <TooltipTrigger asChild>
        <Button type="button" variant="ghost" size="icon" aria-label={tip} {...props}>
          {children}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{tip}</TooltipContent>
    </Tooltip>
  );
}
