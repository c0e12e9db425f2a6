// A phone on a real network pairs with the app as it ships. Two hosts of the test's own (network
// namespaces joined by a veth pair, nothing shared but that link): on the desk's, the core, the
// signaling stand-in at the build's port, and a browser started with exactly the switches of the
// app's window as the core announces them; on the other, a phone's browser with nothing but a
// fake camera and the stand-in's certificate accepted, opening the address its QR code names.
import type { ChildProcess } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { openApp, openContext, startHeadless, WAIT_MS } from "./harness";
import {
  BUILD_SIGNALING_ORIGIN,
  cameraLabels,
  readQrCode,
  showPairingCode,
  waitForFrames,
} from "./liveSession";
import { makeLan, NamespacesRefused, type Lan, type LanHost } from "./netns";

const STAND_IN = fileURLToPath(new URL("../../../testing/signaling/server.mjs", import.meta.url));
const SIGNALING_PORT = Number(BUILD_SIGNALING_ORIGIN.port || 443);
const signalingHost = `${BUILD_SIGNALING_ORIGIN.hostname}:${SIGNALING_PORT}`;
const TEST_TIMEOUT_MS = 600_000;

// Clean-up steps of the running test, undone last first whatever happened.
let undo: (() => Promise<unknown>)[] = [];
afterEach(async () => {
  const steps = undo.reverse();
  undo = [];
  for (const step of steps) await step().catch((error) => console.error(error));
});

// The stand-in as its own process on the desk's host, on loopback (for the desktop, which names
// the build's origin) and on the host's network address (for the phone).
async function startStandIn(desk: LanHost): Promise<void> {
  const certDir = await mkdtemp(join(tmpdir(), "quorbis-lan-signaling-"));
  undo.push(() => rm(certDir, { recursive: true, force: true }));
  const child = desk.spawn(
    process.execPath,
    [STAND_IN, "--host", "127.0.0.1", "--host", desk.address, "--cert-dir", certDir],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  undo.push(() => stop(child));
  const said: string[] = [];
  child.stderr!.on("data", (chunk: Buffer) => said.push(chunk.toString()));
  await new Promise<void>((resolve, reject) => {
    const settle = (outcome: () => void) => {
      clearTimeout(timer);
      outcome();
    };
    const fail = (why: string) =>
      settle(() => reject(new Error(`the stand-in ${why}: ${said.join("")}`)));
    const timer = setTimeout(() => fail("did not start"), WAIT_MS);
    child.once("exit", (code) => fail(`exited with status ${code}`));
    createInterface({ input: child.stdout! }).on("line", (line) => {
      if (line.includes(`listening on https://${desk.address}:`)) settle(resolve);
    });
  });
}

function stop(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise<void>((done) => {
    child.once("exit", () => done());
    child.kill("SIGTERM");
  });
}

// Every link the phone page makes, so the test can ask the one that carries the picture which
// addresses it connected.
function keepLinks() {
  const Link = window.RTCPeerConnection;
  const links: RTCPeerConnection[] = [];
  (window as unknown as { __links: RTCPeerConnection[] }).__links = links;
  window.RTCPeerConnection = class extends Link {
    constructor(configuration?: RTCConfiguration) {
      super(configuration);
      links.push(this);
    }
  };
}

interface LinkPath {
  local?: string;
  /** Empty for an address hidden behind an mDNS name. */
  remote?: string;
  remoteType?: string;
}

// The addresses of the candidate pair the phone's connected link chose.
function linkPath(phone: Page): Promise<LinkPath> {
  return phone.evaluate(async () => {
    const links = (window as unknown as { __links: RTCPeerConnection[] }).__links;
    const link = links.find((candidate) => candidate.connectionState === "connected");
    if (!link) return {};
    const stats = [...(await link.getStats()).values()] as Record<string, string | undefined>[];
    const byId = (id?: string) => stats.find((entry) => entry.id === id);
    const transport = stats.find((entry) => entry.type === "transport");
    const pair = byId(transport?.selectedCandidatePairId);
    const local = byId(pair?.localCandidateId);
    const remote = byId(pair?.remoteCandidateId);
    return {
      local: local?.address,
      remote: remote?.address,
      remoteType: remote?.candidateType,
    };
  });
}

describe("a phone on the local network", { timeout: TEST_TIMEOUT_MS }, () => {
  it("pairs with the app's window as it ships and its picture is shown", async (context) => {
    let lan: Lan;
    try {
      lan = await makeLan();
    } catch (error) {
      if (!(error instanceof NamespacesRefused)) throw error;
      console.warn(`[e2e] skipped: this machine refuses network namespaces: ${error.message}`);
      return context.skip(`network namespaces refused: ${error.message}`);
    }
    undo.push(() => lan.dispose());
    const [desk, phone] = lan.hosts;

    await startStandIn(desk);
    const core = await startHeadless({ namespace: desk });
    undo.push(() => core.dispose());
    // The window accepts the stand-in's self-made certificate by its build's fingerprint; the
    // test browser is told to in its context instead.
    const app = await openApp(core, {
      browserArgs: core.browserSwitches,
      context: { ignoreHTTPSErrors: true },
      launch: desk.launchChromium,
    });
    undo.push(() => app.close());
    const desktop = app.page;
    const url = await readQrCode(desktop, await showPairingCode(desktop));
    expect(url).toMatch(new RegExp(`^${BUILD_SIGNALING_ORIGIN.origin}/connect/`));
    await desktop.keyboard.press("Escape");

    // The QR code names the build's signaling origin; on this network that service is the desk's
    // host, as a build for a real network names the machine's address.
    const phoneBrowser = await phone.launchChromium([
      "--use-fake-device-for-media-stream",
      "--use-fake-ui-for-media-stream",
      `--host-resolver-rules=MAP ${signalingHost} ${desk.address}:${SIGNALING_PORT}`,
    ]);
    undo.push(() => phoneBrowser.close());
    const phoneContext = await openContext(phoneBrowser, { ignoreHTTPSErrors: true });
    await phoneContext.addInitScript(keepLinks);
    const phonePage = await phoneContext.newPage();
    await phonePage.goto(`${url}?autostart`);

    await waitForFrames(desktop, "Camera 1", 10);
    expect(await cameraLabels(desktop)).toEqual(["Camera 1"]);
    // The picture came over the link between the two hosts, to the plain address the desktop
    // offered as its own: not an mDNS name, nor one the phone could only learn from its checks.
    expect(await linkPath(phonePage)).toEqual({
      local: phone.address,
      remote: desk.address,
      remoteType: "host",
    });
  });
});
