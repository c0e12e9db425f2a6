import type { KeyboardEvent } from "react";
import { APP_VERSION, BUILD_TIME } from "../constants/app";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogHeader,
  DialogTitle,
} from "./ui/Dialog";
import { Kbd } from "./ui/Kbd";
import { QRCodeWithLogo } from "./QRCodeWithLogo";

/** The keys the dialog lists, in the order it lists them. */
export const SHORTCUT_HINTS: readonly (readonly [key: string, action: string])[] = [
  ["1-4", "Switch view"],
  ["Space", "Start/Stop recording"],
  ["I", "Toggle this modal"],
  ["L", "Library"],
  ["S", "Settings"],
  ["F", "Hide UI"],
  ["B", "Toggle beeper"],
  ["P", "Open last video"],
];

const QR_SIZE_PX = 192;

export function buildTimeLabel(buildTime: string | null): string {
  return buildTime ? new Date(buildTime).toLocaleString() : "dev";
}

// Worked out once: the dialog is drawn with its page, closed or not, and a locale formatter is
// dear to make (the library draws its page on every filter change).
const BUILT = buildTimeLabel(BUILD_TIME);

export interface InfoModalProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  /** The pairing address of the first camera, when the live session knows one. */
  qrCodeCamera1?: string | null;
}

export function InfoModal({ open, onOpenChange, qrCodeCamera1 }: InfoModalProps) {
  // The frame leaves every key to an open dialog, so the key that opened this one closes it here.
  const closeOnOwnKey = (event: KeyboardEvent) => {
    if (event.key === "i" || event.key === "I") {
      event.preventDefault();
      onOpenChange(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-[95vw] md:max-w-[42rem]" onKeyDown={closeOnOwnKey}>
        <DialogHeader>
          <DialogTitle>Session Info</DialogTitle>
          <DialogDescription>Scan QR code to connect cameras</DialogDescription>
        </DialogHeader>

        <div className="grid gap-6 md:grid-cols-2">
          <section className="flex flex-col items-center gap-3">
            <h3 className="text-sm font-semibold">Connect Camera</h3>
            {qrCodeCamera1 && <QRCodeWithLogo value={qrCodeCamera1} size={QR_SIZE_PX} />}
            <p className="text-sm text-muted-foreground">Scan with your phone</p>
          </section>

          <section className="flex flex-col gap-3">
            <h3 className="text-sm font-semibold">Keyboard Shortcuts</h3>
            <ul className="grid grid-cols-2 gap-x-4 gap-y-2" aria-label="Keyboard Shortcuts">
              {SHORTCUT_HINTS.map(([key, action]) => (
                <li key={key} className="flex items-center gap-2 text-sm">
                  <Kbd>{key}</Kbd>
                  <span>{action}</span>
                </li>
              ))}
            </ul>
          </section>
        </div>

        <div className="flex justify-between font-mono text-xs text-muted-foreground">
          <span>v{APP_VERSION}</span>
          <span>Built {BUILT}</span>
        </div>
      </DialogContent>
    </Dialog>
  );
}
