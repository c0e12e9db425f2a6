// A button that turns into a text field with "Add": the way names are entered on the management
// screen. The field keeps its text until the entry has been accepted.
import { useRef, useState, type ReactNode } from "react";
import { Plus, X } from "lucide-react";
import { cn } from "../../lib/utils";
import { Button } from "../ui/Button";
import { Input } from "../ui/Input";
import { TipButton } from "./TipButton";

export const RED_BUTTON = "bg-recording text-recording-foreground hover:bg-recording/90";

export interface InlineNameFieldProps {
  label: string;
  placeholder: string;
  /** Resolves true when the entry was accepted: the field then empties and closes. */
  onSubmit(text: string): Promise<boolean>;
  /** Shows a cancel button beside "Add". */
  cancelable?: boolean;
  /** Drawn under the open field, with its text and a way to close it. */
  below?(text: string, close: () => void): ReactNode;
}

export function InlineNameField({
  label,
  placeholder,
  onSubmit,
  cancelable = false,
  below,
}: InlineNameFieldProps) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  // One entry at a time: a second Enter while the first is stored would add the name twice.
  const [pending, setPending] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);

  const close = () => {
    setOpen(false);
    setText("");
  };
  const submit = async () => {
    if (pending || !text.trim()) return;
    setPending(true);
    try {
      if (await onSubmit(text)) close();
    } finally {
      setPending(false);
    }
  };

  if (!open) {
    return (
      <Button type="button" variant="outline" size="sm" onClick={() => setOpen(true)}>
        <Plus />
        {label}
      </Button>
    );
  }
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center gap-2">
        <div className="relative flex-1">
          <Input
            ref={inputRef}
            autoFocus
            type="text"
            value={text}
            placeholder={placeholder}
            aria-label={placeholder}
            onChange={(event) => setText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                void submit();
              } else if (event.key === "Escape") {
                event.preventDefault();
                event.stopPropagation();
                close();
              }
            }}
            className="h-9 pr-8"
          />
          {text && (
            <button
              type="button"
              aria-label="Clear"
              onClick={() => {
                setText("");
                inputRef.current?.focus();
              }}
              className={cn(
                "absolute right-2 top-1/2 -translate-y-1/2 cursor-pointer opacity-60",
                "hover:opacity-100",
              )}
            >
              <X className="size-3.5" />
            </button>
          )}
        </div>
        <Button
          type="button"
          size="sm"
          disabled={!text.trim() || pending}
          onClick={() => void submit()}
          className={RED_BUTTON}
        >
          Add
        </Button>
        {cancelable && (
          <TipButton tip="Cancel" className="size-9" onClick={close}>
            <X />
          </TipButton>
        )}
      </div>
      {below?.(text, close)}
    </div>
  );
}
