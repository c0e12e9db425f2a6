// A hostile phone: a member of the session's channel, driven from the test through the signaling
// stand-in, that sends what it likes beside a good phone whose picture must keep arriving. The
// member spreads its events over many connections, as the channel lets each only ten a second.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import {
  floodThroughControl,
  joinChannel,
  type ChannelMember,
} from "../../../testing/signaling/member.mjs";
import {
  cameraLabels,
  readQrCode,
  showPairingCode,
  startLiveRig,
  waitForFrames,
  type LiveRig,
  type Phone,
} from "./liveSession";
import { WAIT_MS } from "./waits";

// Pages streaming video while a flood goes on, on a machine shared with other tests: a generous
// budget, so that only a page that stops showing the phone fails.
const TEST_TIMEOUT_MS = 600_000;
const FLOOD_SECONDS = 20;
const HOSTILE_SENDER = "phone-hostile";

interface Session {
  rig: LiveRig;
  url: string;
  code: string;
}

// The rig is handed over only once the session is up: a start that fails on the way closes its
// browser, core and stand-in here, since no caller holds them yet.
async function startSession(): Promise<Session> {
  const rig = await startLiveRig();
  try {
    const url = await readQrCode(rig.desktop, await showPairingCode(rig.desktop));
    await rig.desktop.keyboard.press("Escape");
    const [session] = rig.signaling.control.sessions();
    return { rig, url: url!, code: session!.code };
  } catch (error) {
    await rig.dispose();
    throw error;
  }
}

const members: ChannelMember[] = [];
let joined = 0;

// A new hostile member: each has a client id, and so a member id, of its own.
async function hostile({ rig, code }: Session, connections: number) {
  const { origin, key, certificate } = rig.signaling;
  const clientId = `hostile-${(joined += 1)}`;
  const member = await joinChannel({ origin, key, code, clientId, connections, certificate });
  members.push(member);
  return member;
}

afterEach(async () => {
  await Promise.all(members.splice(0).map((member) => member.close()));
});

// An offer the desktop's browser accepts, from a link that will never connect: nothing answers
// the desktop's connectivity checks.
async function deadOfferSdp(rig: LiveRig): Promise<string> {
  const page = await rig.app.browser.newPage();
  try {
    return await page.evaluate(async () => {
      const link = new RTCPeerConnection();
      link.addTransceiver("video", { direction: "sendonly" });
      const offer = await link.createOffer();
      link.close();
      return offer.sdp!;
    });
  } finally {
    await page.close();
  }
}

const cameraReady = (cameraId: string) => ({ type: "camera-ready", senderId: HOSTILE_SENDER, cameraId });
const offer = (cameraId: string, sdp: string) => ({
  type: "offer",
  senderId: HOSTILE_SENDER,
  cameraId,
  data: { offer: { type: "offer", sdp } },
});
const candidate = (cameraId: string, index: number) => ({
  type: "ice-candidate",
  senderId: HOSTILE_SENDER,
  cameraId,
  data: {
    candidate: {
      candidate: `candidate:${index} 1 udp 2122260223 192.0.2.${index % 250} ${9000 + index} typ host`,
      sdpMid: "0",
      sdpMLineIndex: 0,
    },
  },
});
// What a careless or hostile client might put on the channel: none of it is a message.
const MALFORMED: ((index: number) => unknown)[] = [
  (i) => ({ type: 42, cameraId: `cam-${i}` }),
  (i) => ({ type: "offer", senderId: HOSTILE_SENDER, cameraId: `cam-${i}`, data: "not an offer" }),
  (i) => ({ type: "ice-candidate", senderId: HOSTILE_SENDER, cameraId: `cam-${i}` }),
  () => ({ type: "camera-ready", senderId: HOSTILE_SENDER }),
  (i) => `text ${i}`,
  (i) => [i, i, i],
];

const linesLike = (rig: LiveRig, pattern: RegExp) => rig.app.console.filter((line) => pattern.test(line));

async function waitForLine(rig: LiveRig, pattern: RegExp) {
  await expect.poll(() => linesLike(rig, pattern).length, { timeout: WAIT_MS }).toBeGreaterThan(0);
}

async function waitForLabels(rig: LiveRig, labels: string[]) {
  await expect.poll(() => cameraLabels(rig.desktop), { timeout: WAIT_MS }).toEqual(labels);
}

describe("a hostile member beside a good phone", { timeout: TEST_TIMEOUT_MS }, () => {
  let session: Session;
  let phone: Phone;
  let victim: string;

  beforeAll(async () => {
    session = await startSession();
    phone = await session.rig.openPhone(session.url, "autostart&camera=canvas");
    await waitForFrames(session.rig.desktop, "Camera 1", 10);
    victim = await phone.page.evaluate(() => (window as any).__phone.cameraId as string);
  }, TEST_TIMEOUT_MS);
  afterAll(async () => {
    await session?.rig.dispose();
  });

  // Each flood runs while the good phone's picture is watched; it must keep changing throughout.
  async function watchWhile(flooding: Promise<unknown>) {
    let done = false;
    void flooding.finally(() => (done = true));
    while (!done) await waitForFrames(session.rig.desktop, "Camera 1", 30);
    await flooding;
  }

  const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

  // Each row floods the page and answers with the sender whose excess the page must have dropped.
  it.each([
    [
      "1,000 ICE candidates at once",
      async () => {
        const member = await hostile(session, 100);
        const own = "cam-hostile";
        await member.send([cameraReady(own), offer(own, await deadOfferSdp(session.rig))]);
        await waitForLine(session.rig, new RegExp(`\\[WEBRTC\\] Sent answer to ${own}`));
        await watchWhile(member.send(Array.from({ length: 1_000 }, (_, i) => candidate(own, i))));
        return member.userId;
      },
    ],
    [
      // No member could send this fast on its own; the stand-in puts the events on the channel.
      `1,500 malformed messages a second for ${FLOOD_SECONDS} s`,
      async () => {
        const { control } = session.rig.signaling;
        const flood = floodThroughControl({
          control,
          channel: control.channelName(session.code),
          perSecond: 1_500,
          message: (i) => MALFORMED[i % MALFORMED.length]!(i),
        });
        await watchWhile(sleep(FLOOD_SECONDS * 1000));
        await flood.stop();
        return "an unnamed member";
      },
    ],
    [
      `300 camera-ready a second for ${FLOOD_SECONDS} s, its own and the good phone's`,
      async () => {
        const member = await hostile(session, 40);
        const ids = ["cam-hostile", victim];
        const flood = member.flood({ perSecond: 300, message: (i) => cameraReady(ids[i % 2]!) });
        await watchWhile(sleep(FLOOD_SECONDS * 1000));
        // How many the member managed to send says how fast this machine ran the test, not what
        // the page did: when the member's own loop falls behind, it meets a backlog with more
        // events than its connections may send at once.
        await flood.stop();
        return member.userId;
      },
    ],
  ])("keeps the good phone's picture arriving under %s", async (_name, flood) => {
    const { rig } = session;
    const sender = await flood();
    // The flood reached the page, which dropped what went past the sender's rate, saying so once;
    // on a busy machine the page may still be working through the flood when the sender stops.
    const dropping = new RegExp(`Dropping messages from ${sender}`);
    await waitForLine(rig, dropping);
    expect(linesLike(rig, dropping)).toHaveLength(1);
    await Promise.all(members.splice(0).map((member) => member.close()));
    await waitForLabels(rig, ["Camera 1"]);
    await waitForFrames(rig.desktop, "Camera 1", 10);
  });

  it("keeps a camera id with its phone while the phone's socket is away", async () => {
    const { rig } = session;
    const { control } = rig.signaling;
    const channel = control.channelName(session.code);
    const memberIds = () =>
      control.channels().find((c) => c.name === channel)?.members.map((m) => m.id) ?? [];
    // The earlier tests' members may still be on their way out.
    const phones = () => memberIds().filter((id) => id !== "owner");
    await expect.poll(phones, { timeout: WAIT_MS }).toHaveLength(1);
    const good = phones()[0]!;
    const sentToVictim = () => linesLike(rig, new RegExp(`\\[WEBRTC\\] Sent \\S+ to ${victim}`)).length;
    const sentBefore = sentToVictim();

    control.drop({ userId: good });
    await expect.poll(memberIds, { timeout: WAIT_MS }).not.toContain(good);
    const member = await hostile(session, 1);
    await member.send([cameraReady(victim), offer(victim, await deadOfferSdp(rig)), candidate(victim, 1)]);
    await waitForLine(rig, new RegExp(`Ignored camera-ready for ${victim} from another member`));
    await waitForLine(rig, new RegExp(`Ignored offer for ${victim} from another member`));

    await expect.poll(memberIds, { timeout: WAIT_MS }).toContain(good);
    await waitForFrames(rig.desktop, "Camera 1", 10);
    expect(await cameraLabels(rig.desktop)).toEqual(["Camera 1"]);
    expect(sentToVictim()).toBe(sentBefore);
  });
});

describe("cameras that never connect", { timeout: TEST_TIMEOUT_MS }, () => {
  let session: Session | undefined;
  afterEach(async () => {
    await session?.rig.dispose();
    session = undefined;
  });

  it("are gone with the member that offered for 520 camera ids: a later phone is Camera 1", async () => {
    session = await startSession();
    const { rig } = session;
    const sdp = await deadOfferSdp(rig);
    const member = await hostile(session, 60);
    await member.send(Array.from({ length: 520 }, (_, i) => offer(`cam-ghost-${i}`, sdp)));
    await waitForLine(rig, new RegExp(`Dropping messages from ${member.userId}`));
    await member.close();

    await rig.openPhone(session.url, "autostart&camera=canvas");
    await waitForFrames(rig.desktop, "Camera 1", 10);
    expect(await cameraLabels(rig.desktop)).toEqual(["Camera 1"]);
  });

  it("are closed after a while although their members stay: a later phone is Camera 1", async () => {
    session = await startSession();
    const { rig } = session;
    const sdp = await deadOfferSdp(rig);
    // More members than the page opens links for, each offering for 40 camera ids.
    const stayers = await Promise.all(Array.from({ length: 6 }, () => hostile(session!, 5)));
    await Promise.all(
      stayers.map((member, m) =>
        member.send(Array.from({ length: 40 }, (_, i) => offer(`cam-ghost-${m}-${i}`, sdp))),
      ),
    );
    await waitForLine(rig, /links open/);

    await rig.openPhone(session.url, "autostart&camera=canvas");
    await waitForLabels(rig, ["Camera 1"]);
    await waitForFrames(rig.desktop, "Camera 1", 10);
  });
});
