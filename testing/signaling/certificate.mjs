// The service's TLS certificate: self-made with openssl on first start and kept in its folder,
// made again when it lapses or does not name every address the service listens on.
import { execFile } from "node:child_process";
import { createPrivateKey, X509Certificate } from "node:crypto";
import { chmod, mkdir, readFile, rename, rm } from "node:fs/promises";
import { isIP } from "node:net";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);
const VALID_DAYS = 365;
const RENEW_BEFORE_MS = 24 * 60 * 60 * 1000;

function altName(name) {
  return isIP(name) ? `IP:${name}` : `DNS:${name}`;
}

// Node writes "IP Address:127.0.0.1, DNS:localhost".
function namesOf(certificate) {
  return new Set(
    (certificate.subjectAltName ?? "")
      .split(", ")
      .map((entry) => entry.replace(/^IP Address:/, "IP:")),
  );
}

async function usable(dir, names) {
  try {
    const [key, cert] = await Promise.all([
      readFile(join(dir, "key.pem")),
      readFile(join(dir, "cert.pem")),
    ]);
    const parsed = new X509Certificate(cert);
    const present = namesOf(parsed);
    if (!names.every((name) => present.has(altName(name)))) return undefined;
    if (Date.parse(parsed.validTo) - Date.now() < RENEW_BEFORE_MS) return undefined;
    if (!parsed.checkPrivateKey(createPrivateKey(key))) return undefined;
    return { key, cert };
  } catch {
    return undefined;
  }
}

/** Returns { key, cert } (PEM buffers) for a certificate naming every host in `names`. */
export async function ensureCertificate(dir, names, subject = "Quorbis signaling stand-in") {
  const existing = await usable(dir, names);
  if (existing) return existing;
  await mkdir(dir, { recursive: true, mode: 0o700 });
  // Both files are written under temporary names first, so a start that is cut short never
  // leaves a key beside a certificate it does not belong to.
  const tmpKey = join(dir, `key.pem.${process.pid}`);
  const tmpCert = join(dir, `cert.pem.${process.pid}`);
  try {
    await run("openssl", [
      "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
      "-keyout", tmpKey, "-out", tmpCert, "-days", String(VALID_DAYS),
      "-subj", `/CN=${subject}`,
      "-addext", `subjectAltName=${names.map(altName).join(",")}`,
      "-addext", "basicConstraints=critical,CA:FALSE",
      "-addext", "keyUsage=critical,digitalSignature",
      "-addext", "extendedKeyUsage=serverAuth",
    ]);
    await chmod(tmpKey, 0o600);
    await rename(tmpKey, join(dir, "key.pem"));
    await rename(tmpCert, join(dir, "cert.pem"));
  } finally {
    await rm(tmpKey, { force: true });
    await rm(tmpCert, { force: true });
  }
  const made = await usable(dir, names);
  if (!made) throw new Error(`openssl made no usable certificate in ${dir}`);
  return made;
}
