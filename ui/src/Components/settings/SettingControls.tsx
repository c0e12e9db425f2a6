// The rows of the settings page: a label, a line of description and a control bound to one stored
// value. A write the core refuses is reported here; the store has already put the stored value
// back in the control.
import { useId, type ReactNode } from "react";
import { toast } from "sonner";
import { Label } from "../ui/Label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../ui/Select";
import { Switch } from "../ui/Switch";

export interface Choice<T> {
  value: T;
  label: string;
}

/** `saved` resolves false when the write was refused. */
function reportRefusal(label: string, saved: Promise<boolean>): void {
  void saved.then((ok) => {
    if (!ok) {
      toast.error(`Could not save "${label}"`, {
        description: "The setting shows its stored value again.",
      });
    }
  });
}

function SettingRow({
  id,
  label,
  description,
  children,
}: {
  id: string;
  label: string;
  description: string;
  children: ReactNode;
}) {
  return (
    <div className="flex items-center justify-between gap-6 py-3">
      <div className="min-w-0 space-y-1">
        <Label htmlFor={id}>{label}</Label>
        <p className="text-sm text-muted-foreground">{description}</p>
      </div>
      <div className="shrink-0">{children}</div>
    </div>
  );
}

export function SwitchSetting({
  label,
  description,
  checked,
  onChange,
}: {
  label: string;
  description: string;
  checked: boolean;
  onChange(checked: boolean): Promise<boolean>;
}) {
  const id = useId();
  return (
    <SettingRow id={id} label={label} description={description}>
      <Switch
        id={id}
        checked={checked}
        onCheckedChange={(next) => reportRefusal(label, onChange(next))}
      />
    </SettingRow>
  );
}

export function SelectSetting<T extends string | number>({
  label,
  description,
  value,
  choices,
  onChange,
}: {
  label: string;
  description: string;
  value: T;
  choices: readonly Choice<T>[];
  onChange(value: T): Promise<boolean>;
}) {
  const id = useId();
  return (
    <SettingRow id={id} label={label} description={description}>
      {/* A stored value that is none of the choices (written by another path) selects nothing. */}
      <Select
        value={String(value)}
        onValueChange={(text) => {
          const choice = choices.find((candidate) => String(candidate.value) === text);
          if (choice) reportRefusal(label, onChange(choice.value));
        }}
      >
        <SelectTrigger id={id} className="w-44">
          <SelectValue />
        </SelectTrigger>
        {/* Above any dialog layer, so a list opened from one is never hidden behind it. */}
        <SelectContent className="z-[70]">
          {choices.map((choice) => (
            <SelectItem key={String(choice.value)} value={String(choice.value)}>
              {choice.label}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </SettingRow>
  );
}

export function SettingGroup({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="py-4">
      <h3 className="mb-1 text-xs font-semibold uppercase tracking-wide text-muted-foreground">
        {title}
      </h3>
      {children}
    </section>
  );
}
