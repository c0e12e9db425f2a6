// The update feed stand-in: serves the files of one folder (the feed document and the packages)
// over HTTPS on 127.0.0.1, with a self-made certificate kept in its own folder, so an updater
// under test can trust it through that certificate file and nothing else.
//
//   node server.mjs <folder> <certificate folder> [port]
//
// Prints "[UPDATE FEED] listening https://127.0.0.1:<port> <certificate file>" once it is ready.
// Below "/truncated/" every file is announced whole but only its first half is sent before the
// connection is cut, the way a dropped download looks to the client. Below "/chunked/" a file is
// sent whole without announcing its length.
import { createReadStream } from "node:fs";
import { stat } from "node:fs/promises";
import { createServer } from "node:https";
import { join, normalize, sep } from "node:path";
import { ensureCertificate } from "../signaling/certificate.mjs";

const [folder, certDir, portArg] = process.argv.slice(2);
if (!folder || !certDir) {
  console.error("usage: node server.mjs <folder> <certificate folder> [port]");
  process.exit(2);
}
const root = normalize(folder);
const { key, cert } = await ensureCertificate(certDir, ["127.0.0.1"], "Quorbis update feed stand-in");

// A request path as a file inside the folder, or nothing when it would leave it.
function fileFor(pathname) {
  let decoded;
  try {
    decoded = decodeURIComponent(pathname);
  } catch {
    return undefined;
  }
  const file = normalize(join(root, decoded));
  return file === root || file.startsWith(root.endsWith(sep) ? root : root + sep) ? file : undefined;
}

const server = createServer({ key, cert }, async (request, response) => {
  const url = new URL(request.url, "https://127.0.0.1");
  const truncated = url.pathname.startsWith("/truncated/");
  const chunked = url.pathname.startsWith("/chunked/");
  const file = fileFor(
    truncated || chunked ? url.pathname.slice(url.pathname.indexOf("/", 1)) : url.pathname,
  );
  const info = file && (await stat(file).catch(() => undefined));
  if (request.method !== "GET" || !info?.isFile()) {
    response.writeHead(request.method === "GET" ? 404 : 405, { "Content-Type": "text/plain" });
    response.end("not found\n");
    return;
  }
  const type = file.endsWith(".json") ? "application/json" : "application/octet-stream";
  if (chunked) {
    response.writeHead(200, { "Content-Type": type });
    createReadStream(file).pipe(response);
    return;
  }
  response.writeHead(200, { "Content-Type": type, "Content-Length": info.size });
  if (!truncated) {
    createReadStream(file).pipe(response);
    return;
  }
  const half = Math.floor(info.size / 2);
  const stream = createReadStream(file, { start: 0, end: Math.max(half - 1, 0) });
  stream.on("data", (chunk) => response.write(chunk));
  stream.on("end", () => response.socket?.destroy());
});

const stop = () => server.close(() => process.exit(0));
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
server.listen(Number(portArg ?? 0), "127.0.0.1", () => {
  const { port } = server.address();
  console.log(`[UPDATE FEED] listening https://127.0.0.1:${port} ${join(certDir, "cert.pem")}`);
});
