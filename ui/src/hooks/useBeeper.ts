// The reminder bell of a take: its mode, kept across runs, the beeps on their schedule while a
// recording runs, and the button's flash after each.
import { useCallback, useEffect, useRef, useState } from "react";
import { BEEPER_MODES, getBeeperMode, setBeeperMode, type BeeperMode } from "../lib/storage";
import { nextBeepAt } from "../utils/beeperSchedule";

const BEEP_HZ = 800;
const BEEP_SECONDS = 0.1;
const BEEP_END_GAIN = 0.01;
export const BEEP_FLASH_MS = 200;

export interface BeepPlayer {
  beep(): Promise<void>;
  close(): void;
}

/**
 * One audio context for every beep, made at the first: the web view allows only a few open
 * contexts, and a context per beep would run out of them in a long take.
 */
export function createBeepPlayer(): BeepPlayer {
  let context: AudioContext | null = null;
  return {
    async beep() {
      if (!context || context.state === "closed") context = new AudioContext();
      if (context.state === "suspended") await context.resume();
      const oscillator = context.createOscillator();
      const gain = context.createGain();
      oscillator.type = "sine";
      oscillator.frequency.value = BEEP_HZ;
      const start = context.currentTime;
      gain.gain.setValueAtTime(1, start);
      gain.gain.exponentialRampToValueAtTime(BEEP_END_GAIN, start + BEEP_SECONDS);
      oscillator.connect(gain);
      gain.connect(context.destination);
      oscillator.onended = () => {
        oscillator.disconnect();
        gain.disconnect();
      };
      oscillator.start(start);
      oscillator.stop(start + BEEP_SECONDS);
    },
    close() {
      const open = context;
      context = null;
      open?.close().catch(() => {});
    },
  };
}

export function nextBeeperMode(mode: BeeperMode): BeeperMode {
  return BEEPER_MODES[(BEEPER_MODES.indexOf(mode) + 1) % BEEPER_MODES.length]!;
}

export interface Beeper {
  mode: BeeperMode;
  cycleMode: () => void;
  /** True for a moment after each beep. */
  flashing: boolean;
}

export function useBeeper(isRecording: boolean, recordingStartTime: Date | null): Beeper {
  const [mode, setMode] = useState<BeeperMode>(getBeeperMode);
  const [flashing, setFlashing] = useState(false);
  const cycleMode = useCallback(() => setMode(nextBeeperMode), []);

  const stored = useRef(mode);
  useEffect(() => {
    if (mode === stored.current) return;
    stored.current = mode;
    setBeeperMode(mode);
  }, [mode]);

  const player = useRef<BeepPlayer | null>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(
    () => () => {
      clearTimeout(flashTimer.current);
      player.current?.close();
      player.current = null;
    },
    [],
  );

  const beep = useCallback(() => {
    player.current ??= createBeepPlayer();
    player.current.beep().catch((error: unknown) => console.error("[BEEPER] Failed:", error));
    setFlashing(true);
    clearTimeout(flashTimer.current);
    flashTimer.current = setTimeout(() => setFlashing(false), BEEP_FLASH_MS);
  }, []);

  const startMs = recordingStartTime?.getTime() ?? null;
  useEffect(() => {
    if (!isRecording || mode === "off" || startMs === null) return;
    // Never below 0, should the clock be set back during the take.
    const elapsed = () => Math.max(0, (Date.now() - startMs) / 1000);
    let timer: ReturnType<typeof setTimeout> | undefined;
    // A timer may fire a fraction of a millisecond before its beep's moment; the next beep is
    // counted from that moment, never from the early reading, so no beep rings twice.
    const scheduleFrom = (from: number) => {
      const due = nextBeepAt(mode, from);
      timer = setTimeout(
        () => {
          beep();
          scheduleFrom(Math.max(due, elapsed()));
        },
        Math.max(0, (due - from) * 1000),
      );
    };
    scheduleFrom(elapsed());
    return () => clearTimeout(timer);
  }, [isRecording, mode, startMs, beep]);

  return { mode, cycleMode, flashing };
}
