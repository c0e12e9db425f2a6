#!/usr/bin/env node
// Writes the build settings for running the app on this machine beside the signaling stand-in:
// the shipped settings with the signaling origins moved to `--host` (the machine's address on its
// network, so a phone can reach the page its QR code names), and the fingerprint of the
// stand-in's certificate, which the app's window then accepts. The certificate is made here when
// it is missing, so the stand-in started afterwards serves the same one.
//
//   node machine-settings.mjs --host ADDRESS --cert-dir DIR --out FILE [--settings FILE]
import { createHash, createPublicKey } from "node:crypto";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { ensureCertificate } from "./certificate.mjs";

const SHIPPED = join(
  dirname(fileURLToPath(import.meta.url)),
  "..",
  "..",
  "native",
  "manifest",
  "build_settings.json",
);

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${flag} needs a value`);
    if (flag === "--host") args.host = value;
    else if (flag === "--cert-dir") args.certDir = value;
    else if (flag === "--out") args.out = value;
    else if (flag === "--settings") args.settings = value;
    else throw new Error(`unknown option ${flag}`);
  }
  if (!args.host || !args.certDir || !args.out) {
    throw new Error("--host, --cert-dir and --out are needed");
  }
  return args;
}

const args = parseArgs(process.argv.slice(2));
const settings = JSON.parse(await readFile(args.settings ?? SHIPPED, "utf8"));
const names = [...new Set([args.host, "127.0.0.1", "localhost"])];
const { cert } = await ensureCertificate(args.certDir, names);
const spki = createPublicKey(cert).export({ type: "spki", format: "der" });

const moved = (origin) => {
  const url = new URL(origin);
  url.hostname = args.host;
  return url.origin;
};
settings.signalingOrigin = moved(settings.signalingOrigin);
settings.connectPageOrigin = moved(settings.connectPageOrigin);
settings.signalingCertificateSpki = createHash("sha256").update(spki).digest("base64");

// Left untouched when nothing changed, so the builds that read it are not redone.
const text = `${JSON.stringify(settings, null, 2)}\n`;
const previous = await readFile(args.out, "utf8").catch(() => "");
if (previous !== text) {
  await mkdir(dirname(args.out), { recursive: true });
  await writeFile(args.out, text);
}
console.log(settings.signalingOrigin);
