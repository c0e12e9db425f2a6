import type { ComponentType } from "react";
import { CircleHelp, Library, Settings, Video } from "lucide-react";
import { Link, useLocation, useNavigate } from "react-router";
import { LOGO_WIDE_URL } from "../assets/logos";
import { LiveCameraDot } from "../Components/LiveCameraDot";
import { LowDiskGauge } from "../Components/LowDiskGauge";
import { Button } from "../Components/ui/Button";
import { Kbd } from "../Components/ui/Kbd";
import { Tooltip, TooltipContent, TooltipTrigger } from "../Components/ui/Tooltip";
import { PRODUCT_NAME } from "../constants/app";
import { cn } from "../lib/utils";
import { useModalControls } from "./ModalControlsContext";

export const HEADER_TOOLTIP_DELAY_MS = 300;

export interface HeaderTab {
  id: "live" | "library" | "settings";
  label: string;
  path: string;
  /** The key named in the tab's tooltip. */
  shortcut: string;
}

export const TABS: readonly HeaderTab[] = [
  { id: "live", label: "Live View", path: "/", shortcut: "Esc" },
  { id: "library", label: "Library", path: "/library", shortcut: "L" },
  { id: "settings", label: "Settings", path: "/settings", shortcut: "S" },
];

const TAB_ICONS: Record<HeaderTab["id"], ComponentType<{ className?: string }>> = {
  live: Video,
  library: Library,
  settings: Settings,
};

/** "live" owns exactly "/"; the others also own every path below theirs. */
export function isTabActive(tab: HeaderTab, pathname: string): boolean {
  return tab.path === "/" ? pathname === "/" : pathname.startsWith(tab.path);
}

export function NavigationHeader() {
  const { onHelpClick } = useModalControls();
  const { pathname } = useLocation();
  const navigate = useNavigate();

  return (
    <header className="relative flex items-center justify-between border-b px-[24px] py-[16px]">
      <Tooltip delayDuration={HEADER_TOOLTIP_DELAY_MS}>
        <TooltipTrigger asChild>
          <button
            type="button"
            className="flex cursor-pointer items-center gap-3"
            onClick={() => navigate("/")}
          >
            <img src={LOGO_WIDE_URL} alt={PRODUCT_NAME} className="h-[36px] w-auto" />
            <h1 className="text-[1.875rem] font-extrabold leading-none tracking-[-0.04em]">
              {PRODUCT_NAME}
            </h1>
          </button>
        </TooltipTrigger>
        <TooltipContent>Go to Live View</TooltipContent>
      </Tooltip>

      {/* Centred on the header itself, so the widths of the two sides never move it. */}
      <nav className="absolute left-1/2 flex -translate-x-1/2 items-center gap-1">
        {TABS.map((tab) => {
          const active = isTabActive(tab, pathname);
          const Icon = TAB_ICONS[tab.id];
          return (
            <Tooltip key={tab.id} delayDuration={HEADER_TOOLTIP_DELAY_MS}>
              <TooltipTrigger asChild>
                <Link
                  to={tab.path}
                  aria-current={active ? "page" : undefined}
                  className={cn(
                    "relative flex items-center gap-2 rounded-md px-4 py-2 text-sm font-medium",
                    "transition-colors",
                    active
                      ? "text-foreground after:absolute after:inset-x-0 after:bottom-0 " +
                          "after:h-[2px] after:bg-recording"
                      : "text-muted-foreground hover:bg-muted",
                  )}
                >
                  <Icon className="size-4" />
                  {tab.label}
                  {tab.id === "live" && <LiveCameraDot />}
                </Link>
              </TooltipTrigger>
              <TooltipContent className="flex items-center gap-2">
                Go to {tab.label}
                <Kbd>{tab.shortcut}</Kbd>
              </TooltipContent>
            </Tooltip>
          );
        })}
      </nav>

      <div className="flex items-center gap-3">
        <LowDiskGauge />
        <Tooltip delayDuration={HEADER_TOOLTIP_DELAY_MS}>
          <TooltipTrigger asChild>
            <Button
              variant="outline"
              size="icon"
              className="size-[36px]"
              aria-label="Ask for help"
              onClick={onHelpClick}
            >
              <CircleHelp />
            </Button>
          </TooltipTrigger>
          <TooltipContent className="flex items-center gap-2">
            Ask for help
            <Kbd>H</Kbd>
          </TooltipContent>
        </Tooltip>
      </div>
    </header>
  );
}
