import { useEffect, useRef, useState, type FormEvent } from "react";
import { errorText, invoke, showWindow } from "./lib/nativeBridge";

type Answer = { kind: "ok" | "error"; text: string };

export function App() {
  // StrictMode runs effects twice on the same instance; the ref survives that, so the window is
  // asked to show exactly once per mount.
  const shown = useRef(false);
  useEffect(() => {
    if (shown.current) return;
    shown.current = true;
    showWindow().catch((reason: unknown) => {
      console.error("[WINDOW] Failed to show the window:", errorText(reason));
    });
  }, []);

  const [name, setName] = useState("");
  const [answer, setAnswer] = useState<Answer | null>(null);

  const greet = async (event: FormEvent) => {
    event.preventDefault();
    try {
      const text = await invoke<string>("greet", { name });
      setAnswer({ kind: "ok", text: String(text) });
    } catch (reason) {
      setAnswer({ kind: "error", text: errorText(reason) });
    }
  };

  return (
    <main className="shell">
      <h1>Quorbis</h1>
      <form className="greet" onSubmit={greet}>
        <label htmlFor="greet-name">Name</label>
        <input
          id="greet-name"
          value={name}
          onChange={(event) => setName(event.target.value)}
          autoComplete="off"
        />
        <button type="submit">Greet</button>
      </form>
      <p role="status" className={answer?.kind === "error" ? "answer answer-error" : "answer"}>
        {answer?.text ?? ""}
      </p>
    </main>
  );
}
