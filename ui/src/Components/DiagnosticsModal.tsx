import { useId, useState } from "react";
import { errorText } from "../lib/nativeBridge";
import { Button } from "./ui/Button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogHeader,
  DialogTitle,
} from "./ui/Dialog";
import { Label } from "./ui/Label";
import { Switch } from "./ui/Switch";

export const CONSENT_SAVE_FAILED = "Your choice could not be saved. Please try again.";

export interface DiagnosticsModalProps {
  open: boolean;
  /** Initial position of the switch. */
  defaultEnabled?: boolean;
  /** Rejects when the answer could not be stored; the dialog then stays and says so. */
  onContinue(telemetryEnabled: boolean): Promise<void>;
}

/** The first-launch question about anonymous diagnostics; it closes only with an answer. */
export function DiagnosticsModal({ open, defaultEnabled = true, onContinue }: DiagnosticsModalProps) {
  const [enabled, setEnabled] = useState(defaultEnabled);
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const switchId = useId();

  const answer = async () => {
    setSaving(true);
    setFailed(null);
    try {
      await onContinue(enabled);
    } catch (error) {
      console.error("[DIAGNOSTICS] Failed to save the diagnostics choice:", errorText(error));
      setFailed(CONSENT_SAVE_FAILED);
    } finally {
      setSaving(false);
    }
  };

  // The store shows the answer before it is written; held open until the write is done, the
  // dialog cannot vanish and come back when the write is refused.
  return (
    <Dialog open={open || saving}>
      <DialogContent
        hideCloseButton
        className="max-w-[28rem]"
        onEscapeKeyDown={(event) => event.preventDefault()}
        onInteractOutside={(event) => event.preventDefault()}
      >
        <DialogHeader>
          <DialogTitle>Help Improve Quorbis</DialogTitle>
          <DialogDescription>
            Quorbis collects anonymous diagnostics to fix bugs and improve performance. Your videos
            and personal data always stay private on your computer.
          </DialogDescription>
        </DialogHeader>
        <div className="flex items-center justify-between gap-4 rounded-lg bg-muted p-4">
          <Label htmlFor={switchId}>Help improve Quorbis</Label>
          <Switch id={switchId} checked={enabled} onCheckedChange={setEnabled} disabled={saving} />
        </div>
        {failed && (
          <p role="alert" className="text-sm text-destructive">
            {failed}
          </p>
        )}
        <div className="space-y-2">
          <Button className="w-full" onClick={() => void answer()} disabled={saving}>
            Continue
          </Button>
          <p className="text-center text-xs text-muted-foreground">
            You can change this anytime in Settings
          </p>
        </div>
      </DialogContent>
    </Dialog>
  );
}
