// What the live view shows until a phone camera streams: the pairing QR code, then the phone's
// progress through pairing.
import type { ReactNode } from "react";
import { Check, Smartphone } from "lucide-react";
import { NavigationHeader } from "../../layouts/NavigationHeader";
import { cn } from "../../lib/utils";
import { QRCodeWithLogo } from "../QRCodeWithLogo";

export const PAIRING_QR_SIZE_PX = 260;

export interface PairingScreenProps {
  qrUrl: string;
  hasRemotePeer: boolean;
  sessionStarted: boolean;
  networkMismatch: boolean;
  anyCameraConnected: boolean;
  hintShown: boolean;
}

type PairingState = "scan" | "mismatch" | "connected";

function pairingState({ hasRemotePeer, networkMismatch }: PairingScreenProps): PairingState {
  if (!hasRemotePeer) return "scan";
  return networkMismatch ? "mismatch" : "connected";
}

// The states cross-fade in one cell of a grid: the code leaves by shrinking, the phone's
// progress by growing.
function Stage({
  shown,
  leaveScale,
  children,
}: {
  shown: boolean;
  leaveScale: string;
  children: ReactNode;
}) {
  return (
    <div
      aria-hidden={!shown}
      className={cn(
        "col-start-1 row-start-1 flex flex-col items-center gap-4 text-center",
        "transition-all duration-500",
        shown ? "scale-100 opacity-100" : cn("pointer-events-none opacity-0", leaveScale),
      )}
    >
      {children}
    </div>
  );
}

function Step({ done, dimmed, children }: { done: boolean; dimmed: boolean; children: ReactNode }) {
  return (
    <li
      className={cn("flex items-center gap-3 transition-opacity", dimmed && "opacity-40")}
      data-done={done || undefined}
    >
      <span
        className={cn(
          "flex size-6 items-center justify-center rounded-full border-2",
          done
            ? "border-recording bg-recording text-recording-foreground"
            : "border-muted-foreground",
        )}
      >
        {done && <Check aria-label="done" className="size-4" />}
      </span>
      {children}
    </li>
  );
}

const RING_DELAYS_S = [0, 0.4, 0.8];

export function PairingScreen(props: PairingScreenProps) {
  const { qrUrl, sessionStarted, anyCameraConnected, hintShown } = props;
  const state = pairingState(props);
  return (
    <div className="flex h-screen flex-col overflow-hidden">
      <NavigationHeader />
      <main className="grid min-h-0 flex-1 place-items-center p-6">
        <Stage shown={state === "scan"} leaveScale="scale-95">
          {qrUrl && <QRCodeWithLogo value={qrUrl} size={PAIRING_QR_SIZE_PX} />}
          <h2 className="text-2xl font-semibold">Connect Your Phone</h2>
          <p className="text-muted-foreground">Scan this QR code to use your phone as a camera</p>
        </Stage>
        <Stage shown={state === "mismatch"} leaveScale="scale-105">
          <h2 className="text-2xl font-semibold">Same network required</h2>
          <p className="text-muted-foreground">
            Your phone and laptop need to be on the same network to stream video.
          </p>
        </Stage>
        <Stage shown={state === "connected"} leaveScale="scale-105">
          <div className="relative flex size-40 items-center justify-center">
            {RING_DELAYS_S.map((delay) => (
              <span
                key={delay}
                className={cn(
                  "absolute inset-0 animate-ping rounded-full border-2 border-recording",
                  "[animation-duration:2s]",
                )}
                style={{ animationDelay: `${delay}s` }}
              />
            ))}
            <Smartphone className="size-12 text-recording" />
          </div>
          <h2 className="text-2xl font-semibold">Phone Connected</h2>
          <ul className="flex flex-col gap-2 text-left">
            <Step done={sessionStarted} dimmed={false}>
              Start Session
            </Step>
            <Step done={anyCameraConnected} dimmed={!sessionStarted}>
              Allow Camera
            </Step>
          </ul>
          <p
            className={cn(
              "text-sm text-muted-foreground transition-opacity duration-500",
              hintShown ? "opacity-100" : "opacity-0",
            )}
            aria-hidden={!hintShown}
          >
            Taking a while? Make sure both devices are on the same network.
          </p>
        </Stage>
      </main>
    </div>
  );
}
