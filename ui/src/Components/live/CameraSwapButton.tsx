import { ArrowLeftRight } from "lucide-react";
import { cn } from "../../lib/utils";

export interface CameraSwapButtonProps {
  onClick: () => void;
  visible: boolean;
}

export function CameraSwapButton({ onClick, visible }: CameraSwapButtonProps) {
  if (!visible) return null;
  return (
    <button
      type="button"
      title="Swap cameras (U)"
      onClick={onClick}
      className={cn(
        "fixed bottom-[32px] left-1/2 z-20 flex h-[40px] w-[40px] -translate-x-1/2 cursor-pointer",
        "items-center justify-center rounded-full border border-white/20 bg-black/30 text-white",
        "transition-colors hover:bg-black/50",
      )}
    >
      <ArrowLeftRight className="h-[20px] w-[20px]" aria-hidden="true" />
    </button>
  );
}
