import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import {
  AlertDialog,
  AlertDialogContent,
  AlertDialogTitle,
} from "../../../src/Components/ui/AlertDialog";
import { Button } from "../../../src/Components/ui/Button";
import { Dialog, DialogContent, DialogTitle } from "../../../src/Components/ui/Dialog";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "../../../src/Components/ui/DropdownMenu";
import { clampProgress, Progress } from "../../../src/Components/ui/Progress";
import {
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
} from "../../../src/Components/ui/Select";
import {
  DEFAULT_TOOLTIP_DELAY_MS,
  Tooltip,
  TooltipContent,
  TooltipTrigger,
} from "../../../src/Components/ui/Tooltip";
import { isModalDialogOpen } from "../../../src/lib/keyboard";
import { stubBrowserOnlyApis } from "./domStubs";

beforeEach(stubBrowserOnlyApis);
afterEach(cleanup);

describe("Progress", () => {
  it.each([
    [150, 100],
    [-5, 0],
    [undefined, 0],
    [null, 0],
    [42, 42],
  ])("value %s fills %s %%", (value, filled) => {
    expect(clampProgress(value)).toBe(filled);
    render(<Progress value={value} aria-label="progress" />);
    const bar = screen.getByRole("progressbar");
    expect(bar.getAttribute("aria-valuenow")).toBe(String(filled));
    expect((bar.firstElementChild as HTMLElement).style.transform).toBe(
      `translateX(-${100 - filled}%)`,
    );
  });
});

// The shortcut guards find open overlays by role and state; these are what the kit must expose.
describe("open overlays announce themselves", () => {
  it.each([
    [
      "dialog",
      <Dialog key="d" open>
        <DialogContent aria-describedby={undefined}>
          <DialogTitle>Title</DialogTitle>
        </DialogContent>
      </Dialog>,
    ],
    [
      "alertdialog",
      <AlertDialog key="a" open>
        <AlertDialogContent aria-describedby={undefined}>
          <AlertDialogTitle>Sure?</AlertDialogTitle>
        </AlertDialogContent>
      </AlertDialog>,
    ],
    [
      "listbox",
      <Select key="s" open value="a">
        <SelectTrigger aria-label="choice">
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          <SelectItem value="a">A</SelectItem>
        </SelectContent>
      </Select>,
    ],
    [
      "menu",
      <DropdownMenu key="m" open>
        <DropdownMenuTrigger>Lists</DropdownMenuTrigger>
        <DropdownMenuContent>
          <DropdownMenuItem>Knee</DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>,
    ],
  ])("%s", async (role, element) => {
    expect(isModalDialogOpen()).toBe(false);
    render(element);
    const overlay = await screen.findByRole(role);
    expect(overlay.getAttribute("data-state")).toBe("open");
    expect(isModalDialogOpen()).toBe(true);
  });

  it("draws an alert dialog opened from a dialog above it", async () => {
    render(
      <Dialog open>
        <DialogContent aria-describedby={undefined}>
          <DialogTitle>Outer</DialogTitle>
          <AlertDialog open>
            <AlertDialogContent aria-describedby={undefined}>
              <AlertDialogTitle>Inner</AlertDialogTitle>
            </AlertDialogContent>
          </AlertDialog>
        </DialogContent>
      </Dialog>,
    );
    const alert = await screen.findByRole("alertdialog");
    const dialog = screen.getByRole("dialog", { hidden: true });
    const layer = (element: Element) => Number(/z-\[?(\d+)/.exec(element.className)?.[1]);
    expect(layer(alert)).toBeGreaterThan(layer(dialog));
  });
});

describe("Button", () => {
  it("lends its look to a single child", () => {
    render(
      <Button asChild variant="outline">
        <a href="/library">Library</a>
      </Button>,
    );
    const link = screen.getByRole("link", { name: "Library" });
    expect(link.className).toContain("border-input");
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("lets the caller's classes override its own", () => {
    render(
      <Button size="icon" className="size-[36px]" aria-label="help">
        ?
      </Button>,
    );
    const classes = screen.getByRole("button", { name: "help" }).className.split(" ");
    expect(classes).toContain("size-[36px]");
    expect(classes).not.toContain("h-10");
    expect(classes).not.toContain("w-10");
  });
});

describe("Tooltip", () => {
  afterEach(() => vi.useRealTimers());

  it("closes as soon as the pointer leaves its trigger, with no move after", () => {
    vi.useFakeTimers();
    render(
      <Tooltip>
        <TooltipTrigger>Save</TooltipTrigger>
        <TooltipContent>Save the take</TooltipContent>
      </Tooltip>,
    );
    const trigger = screen.getByRole("button", { name: "Save" });
    fireEvent.pointerMove(trigger, { pointerType: "mouse" });
    act(() => vi.advanceTimersByTime(DEFAULT_TOOLTIP_DELAY_MS));
    expect(screen.getByRole("tooltip").textContent).toBe("Save the take");

    // A quick move away: the first event past the trigger is already far from it.
    fireEvent.pointerLeave(trigger, { pointerType: "mouse", clientX: 400, clientY: 300 });
    expect(screen.queryByRole("tooltip")).toBeNull();
  });
});
