// The loopback channel under load and abuse: large calls arrive intact, file answers that nobody
// reads hold neither the loop nor memory, and no other page can frame the application.
import { createHash, randomBytes } from "node:crypto";
import { mkdir, open, readFile } from "node:fs/promises";
import http from "node:http";
import net from "node:net";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { appForSuite, invokeInPage } from "./harness";

const APP_DIR = "com.quorbis.desktop";
const MIB = 1024 * 1024;

async function residentMiB(pid: number): Promise<number> {
  const status = await readFile(`/proc/${pid}/status`, "utf8");
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)![1]) / 1024;
}

describe("the command channel", () => {
  const rig = appForSuite();

  it("saves a take sent in large slices byte for byte", async () => {
    // Slices far above the size from which the page hands its body over as a Blob; the last
    // one shorter.
    const bytes = randomBytes(3 * 400 * 1024 + 12345);
    const slices = [0, 1, 2, 3].map((i) => bytes.subarray(i * 400 * 1024, (i + 1) * 400 * 1024));
    for (const [index, slice] of slices.entries()) {
      const outcome = await invokeInPage(rig.page, "save_video_file", {
        filename: "channel-take.webm",
        data: slice.toString("base64"),
        chunkIndex: index,
        totalChunks: slices.length,
      });
      expect(outcome).toEqual({ ok: true, value: "channel-take.webm" });
    }
    const saved = await readFile(join(rig.core.dataHome, APP_DIR, "videos", "channel-take.webm"));
    const digest = (b: Buffer) => createHash("sha256").update(b).digest("hex");
    expect(saved.length).toBe(bytes.length);
    expect(digest(saved)).toBe(digest(bytes));
  });

  it("carries a long text of any script unchanged", async () => {
    const name = "Zoë 😀 Ω ".repeat(20_000);
    const outcome = await invokeInPage(rig.page, "greet", { name });
    expect(outcome).toEqual({
      ok: true,
      value: `Hello, ${name}! This greeting comes from the native side.`,
    });
  });

  it("keeps answering while clients that do not read fetch a large file", async () => {
    const videos = join(rig.core.dataHome, APP_DIR, "videos");
    await mkdir(videos, { recursive: true });
    const path = join(videos, "large.webm");
    const file = await open(path, "w");
    await file.truncate(1024 * MIB); // sparse: no disk space, but a gigabyte to send
    await file.close();

    const [cookie] = await rig.app.context.cookies(rig.core.origin);
    if (!cookie) throw new Error("the page holds no session cookie");
    const { host, port } = new URL(rig.core.origin);
    const target = "/__fw/asset/" + encodeURIComponent(path);
    const sockets: net.Socket[] = [];
    try {
      // Each client sees its answer begin, then stops reading.
      await Promise.all(
        [0, 1, 2].map(
          () =>
            new Promise<void>((resolve, reject) => {
              const socket = net.connect(Number(port), "127.0.0.1");
              sockets.push(socket);
              socket.once("error", reject);
              socket.once("data", (chunk) => {
                socket.pause();
                const head = chunk.toString("latin1");
                if (head.startsWith("HTTP/1.1 200 ")) resolve();
                else reject(new Error(`unexpected answer: ${head.slice(0, 200)}`));
              });
              socket.write(
                `GET ${target} HTTP/1.1\r\nHost: ${host}\r\n` +
                  `Cookie: ${cookie.name}=${cookie.value}\r\n\r\n`,
              );
            }),
        ),
      );
      expect(await invokeInPage(rig.page, "greet", { name: "Ann" })).toEqual({
        ok: true,
        value: "Hello, Ann! This greeting comes from the native side.",
      });
      // None of the three answers sits in the core's memory.
      expect(await residentMiB(rig.core.pid)).toBeLessThan(200);
    } finally {
      for (const socket of sockets) socket.destroy();
    }
  });

  it("cannot be framed by a page of another local port", async () => {
    const response = await rig.page.goto(rig.core.origin + "/");
    const headers = response!.headers();
    expect(headers["x-frame-options"]).toBe("DENY");
    expect(headers["content-security-policy"]).toMatch(/; frame-ancestors 'none'$/);

    const framing = http.createServer((_, res) => {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end(`<!doctype html><iframe src="${rig.core.origin}/"></iframe>`);
    });
    await new Promise<void>((done) => framing.listen(0, "127.0.0.1", done));
    const page = await rig.app.context.newPage();
    try {
      const { port } = framing.address() as net.AddressInfo;
      await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: "load" });
      const frame = page.frames().find((f) => f !== page.mainFrame());
      // The browser refused the document: the frame holds its error page, not the application.
      expect(frame?.url()).not.toMatch(new RegExp(`^${rig.core.origin}`));
      expect(await frame!.locator("#root").count()).toBe(0);
    } finally {
      await page.close();
      await new Promise((done) => framing.close(done));
    }
  });
});
