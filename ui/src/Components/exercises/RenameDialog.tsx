// The in-page prompt for a new name (the web view has none of its own). It stays open with the
// typed name when the rename is refused, so the user can correct it.
import { useEffect, useState } from "react";
import { Button } from "../ui/Button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../ui/Dialog";
import { Input } from "../ui/Input";

export interface RenameRequest {
  title: string;
  name: string;
  /** Resolves true when the dialog may close. */
  submit(newName: string): Promise<boolean>;
}

export function RenameDialog({
  request,
  onClose,
}: {
  request: RenameRequest | null;
  onClose(): void;
}) {
  const [text, setText] = useState("");
  const [pending, setPending] = useState(false);
  useEffect(() => setText(request?.name ?? ""), [request]);

  const submit = async () => {
    if (!request || pending) return;
    setPending(true);
    try {
      if (await request.submit(text)) onClose();
    } finally {
      setPending(false);
    }
  };

  return (
    <Dialog open={request !== null} onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-w-md">
        <form
          className="grid gap-4"
          onSubmit={(event) => {
            event.preventDefault();
            void submit();
          }}
        >
          <DialogHeader>
            <DialogTitle>{request?.title}</DialogTitle>
            <DialogDescription className="sr-only">Enter the new name</DialogDescription>
          </DialogHeader>
          <Input
            autoFocus
            aria-label="New name"
            value={text}
            onChange={(event) => setText(event.target.value)}
            onFocus={(event) => event.currentTarget.select()}
          />
          <DialogFooter className="gap-2">
            <Button type="button" variant="outline" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" disabled={pending}>
              Rename
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
