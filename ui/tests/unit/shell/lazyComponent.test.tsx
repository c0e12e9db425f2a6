import { useState, type ComponentType } from "react";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useLazyComponent } from "../../../src/hooks/useLazyComponent";
import { lazyModule, type LazyModule } from "../../../src/lib/lazyModule";

interface DialogProps {
  open: boolean;
}

const Dialog = ({ open }: DialogProps) => <p>dialog {open ? "open" : "closed"}</p>;

// A module whose every load the test settles by hand, as a chunk arriving (or not) would.
function controlledModule() {
  const loads: { arrive(): void; fail(): void }[] = [];
  const component = lazyModule<ComponentType<DialogProps>>(
    () =>
      new Promise<ComponentType<DialogProps>>((resolve, reject) =>
        loads.push({
          arrive: () => resolve(Dialog),
          fail: () => reject(new TypeError("Failed to fetch dynamically imported module")),
        }),
      ),
  );
  const settle = (outcome: "arrive" | "fail") => act(async () => loads.at(-1)![outcome]());
  return { component, loads, settle };
}

// A frame with one button that asks for the dialog, the way a key or a click does.
function Frame({ component }: { component: LazyModule<ComponentType<DialogProps>> }) {
  const [open, setOpen] = useState(false);
  const Loaded = useLazyComponent(component, {
    wanted: open,
    name: "the test dialog",
    onFailure: () => setOpen(false),
  });
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        ask
      </button>
      {Loaded && <Loaded open={open} />}
    </>
  );
}

const ask = () => act(() => void fireEvent.click(screen.getByRole("button", { name: "ask" })));

beforeEach(() => {
  vi.spyOn(toast, "error");
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("a component loaded apart from the first screen", () => {
  it("loads nothing until wanted, and opens once its code is in when asked for before", async () => {
    const { component, loads, settle } = controlledModule();
    render(<Frame component={component} />);
    expect(loads).toHaveLength(0);

    ask();
    expect(loads).toHaveLength(1);
    expect(screen.queryByText(/dialog/)).toBeNull();
    await settle("arrive");
    expect(screen.getByText("dialog open")).toBeDefined();
  });

  it("renders at once when its code was loaded ahead, and loads it only once", async () => {
    const { component, loads, settle } = controlledModule();
    const preloading = component.load();
    await settle("arrive");
    await preloading;

    render(<Frame component={component} />);
    expect(screen.getByText("dialog closed")).toBeDefined();
    ask();
    expect(screen.getByText("dialog open")).toBeDefined();
    expect(loads).toHaveLength(1);
  });

  it("tells of a failed load in a toast, ends the need, and loads again when asked again", async () => {
    const { component, loads, settle } = controlledModule();
    render(<Frame component={component} />);

    ask();
    await settle("fail");
    expect(toast.error).toHaveBeenCalledExactlyOnceWith("Failed to open the test dialog");
    expect(console.error).toHaveBeenCalledWith(
      "[LAZY_LOAD]",
      "Failed to load the test dialog",
      expect.objectContaining({ error: expect.any(TypeError) }),
    );
    expect(screen.queryByText(/dialog/)).toBeNull();

    ask();
    expect(loads).toHaveLength(2);
    await settle("arrive");
    expect(screen.getByText("dialog open")).toBeDefined();
  });
});
