import { useEffect, useState, type KeyboardEvent } from "react";
import { Button } from "../ui/Button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../ui/Dialog";
import { Textarea } from "../ui/Textarea";
import { errorText } from "../../lib/nativeBridge";

export interface CommentModalProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  videoId: string;
  existingComment: string | null;
  /** Resolves once the text is stored; a rejection keeps the dialog open with the text. */
  onSave(text: string): Promise<void>;
  exerciseName?: string;
  recordedAt?: number;
}

/**
 * The comment of one take. The dialog stays until the save has landed: closing it first would
 * throw away what the user typed whenever the save fails.
 */
export function CommentModal({
  open,
  onOpenChange,
  videoId,
  existingComment,
  onSave,
}: CommentModalProps) {
  const [text, setText] = useState(existingComment ?? "");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // Every opening starts from what is stored, not from text typed and cancelled before.
  useEffect(() => {
    if (!open) return;
    setText(existingComment ?? "");
    setError(null);
    setSaving(false);
  }, [open, existingComment, videoId]);

  const save = () => {
    if (saving) return;
    setSaving(true);
    setError(null);
    onSave(text).then(
      () => {
        setSaving(false);
        onOpenChange(false);
      },
      (reason: unknown) => {
        setSaving(false);
        setError(errorText(reason));
      },
    );
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && (event.metaKey || event.ctrlKey)) {
      event.preventDefault();
      save();
    }
  };

  return (
    <Dialog open={open} onOpenChange={(next) => !saving && onOpenChange(next)}>
      <DialogContent className="max-w-[42rem]">
        <DialogHeader>
          <DialogTitle>Add Comment</DialogTitle>
          <DialogDescription className="sr-only">The comment stored with this video</DialogDescription>
        </DialogHeader>
        <Textarea
          autoFocus
          value={text}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
          placeholder="Type or dictate your comments here..."
          className="min-h-[200px] resize-y font-mono text-sm"
          aria-label="Comment"
        />
        {error !== null && (
          <p role="alert" className="text-sm text-destructive">
            Could not save the comment: {error}
          </p>
        )}
        {/* Save comes first in the tab order and sits on the right. */}
        <div className="flex flex-row-reverse justify-start gap-2">
          <Button onClick={save} disabled={saving}>
            Save Comment
          </Button>
          <Button variant="outline" onClick={() => onOpenChange(false)} disabled={saving}>
            Cancel
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
