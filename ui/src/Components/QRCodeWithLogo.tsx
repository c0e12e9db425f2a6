import { useEffect, useRef } from "react";
import QRCodeStyling, { type ErrorCorrectionLevel, type Options } from "qr-code-styling";
import { LOGO_512_URL } from "../assets/logos";
import { NO_CAPTURE_CLASS } from "../lib/analytics";
import { cn } from "../lib/utils";

export interface QRCodeWithLogoProps {
  value: string;
  size: number;
  level?: ErrorCorrectionLevel;
  className?: string;
}

const QUIET_MARGIN_PX = 8;
const LOGO_MARGIN_PX = 6;
// The library sizes the logo so that it hides at most this share of what the error-correction
// level can restore: half of it keeps the code readable at every level.
const LOGO_COVER_SHARE = 0.5;

export function qrOptions(value: string, size: number, level: ErrorCorrectionLevel, logo?: string): Options {
  return {
    type: "svg",
    width: size,
    height: size,
    margin: 0,
    data: value,
    qrOptions: { errorCorrectionLevel: level },
    backgroundOptions: { color: "#ffffff" },
    dotsOptions: { type: "dots", color: "#000000" },
    cornersSquareOptions: { type: "extra-rounded", color: "#000000" },
    cornersDotOptions: { type: "dot", color: "#000000" },
    ...(logo && {
      image: logo,
      imageOptions: {
        hideBackgroundDots: true,
        imageSize: LOGO_COVER_SHARE,
        margin: LOGO_MARGIN_PX,
      },
    }),
  };
}

function loadImage(url: string): Promise<boolean> {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(true);
    image.onerror = () => resolve(false);
    image.src = url;
  });
}

/** The pairing address as a styled QR code with the product logo in its centre. */
export function QRCodeWithLogo({ value, size, level = "H", className }: QRCodeWithLogoProps) {
  const container = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const element = container.current;
    if (!element) return;
    let current = true;
    void (async () => {
      const loaded = await loadImage(LOGO_512_URL);
      if (!current) return;
      const code = new QRCodeStyling(qrOptions(value, size, level, loaded ? LOGO_512_URL : undefined));
      // The library draws the dots and the logo asynchronously; the code is shown only once
      // complete, so no half-drawn code can be scanned.
      const staging = document.createElement("div");
      code.append(staging);
      await code.getRawData("svg");
      if (current) element.replaceChildren(...staging.childNodes);
    })().catch((error: unknown) => console.error("[QR] Failed to draw the pairing code:", error));
    return () => {
      current = false;
      element.replaceChildren();
    };
  }, [value, size, level]);

  return (
    <div
      ref={container}
      role="img"
      aria-label="Pairing QR code"
      className={cn("inline-block overflow-hidden rounded-lg bg-white", NO_CAPTURE_CLASS, className)}
      style={{ width: size + 2 * QUIET_MARGIN_PX, height: size + 2 * QUIET_MARGIN_PX, padding: QUIET_MARGIN_PX }}
    />
  );
}
