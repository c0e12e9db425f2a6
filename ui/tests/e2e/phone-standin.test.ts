// The stand-in's phone page against a minimal desktop written here from the message protocol,
// both in Debian's Chromium, in a network namespace of the file's own that reaches the stand-in
// at its loopback port: what a phone sends, in which order, and that its video arrives and can be
// read back.
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { start, type SignalingStandIn } from "../../../testing/signaling/server.mjs";
import { decodeTimecode } from "../../../testing/signaling/phone/timecode.mjs";
import { openContext } from "./harness";
import { isolatedNetwork, type TestNetwork } from "./netns";
import { standInPusherOptions } from "./standInPusher";

interface DeskState {
  messages: { type: string; cameraId: string; userId?: string; encoded?: boolean; sdp?: string }[];
  frames: number;
  timecodes: (number | null)[];
  corner: number[] | null;
}

interface PhoneState {
  phase: string;
  cameraId: string;
  applied: { width: number; height: number; frameRate: number; maxBitrate: number | null } | null;
  offers: number;
  answers: number;
  ignored: number;
  candidatesSent: number;
  candidatesReceived: number;
}

declare global {
  interface Window {
    desk: DeskState & {
      send(type: string, data: unknown, target: string): void;
      closeLinks(): void;
      sample(): void;
    };
    __phone: PhoneState;
    decodeTimecode: typeof decodeTimecode;
  }
}

let signaling: SignalingStandIn;
let network: TestNetwork;
let browser: Browser;
let context: BrowserContext;

beforeAll(async () => {
  signaling = await start({ port: 0, controlPort: null, announceIntervalMs: 500 });
  network = await isolatedNetwork();
  await network.reach(signaling.port);
  browser = await network.launchChromium([
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    // Pages without camera permission would otherwise hide their addresses behind mDNS names.
    "--disable-features=WebRtcHideLocalIpsWithMdns",
  ]);
  context = await openContext(browser, { ignoreHTTPSErrors: true });
});

afterAll(async () => {
  await browser?.close();
  await network?.dispose();
  await signaling?.close();
});

async function createSession(): Promise<{ code: string; secret: string }> {
  const page = await context.newPage();
  try {
    await page.goto(`${signaling.origin}/support`);
    return await page.evaluate(async () => {
      const response = await fetch("/api/signaling/sessions", {
        method: "POST",
        headers: { "Content-Type": "application/json", Accept: "application/json" },
        body: "{}",
      });
      return (await response.json()) as { code: string; secret: string };
    });
  } finally {
    await page.close();
  }
}

// A desktop reduced to the protocol: constraints and an offer request on "camera-ready", a
// receive-only answer (base64) to each offer, candidates both ways, frames counted.
async function openDesk(session: { code: string; secret: string }): Promise<Page> {
  const page = await context.newPage();
  await page.goto(`${signaling.origin}/support`);
  await page.addScriptTag({ url: "/phone/pusher.min.js" });
  await page.evaluate(`window.decodeTimecode = ${decodeTimecode.toString()}`);
  await page.evaluate(
    ({ key, code, options }) =>
      new Promise<void>((resolve) => {
        const links = new Map<string, RTCPeerConnection>();
        interface Channel {
          bind(event: string, handler: (data: never, meta: { user_id?: string }) => unknown): void;
          trigger(event: string, data: unknown): boolean;
        }
        type PusherClass = new (
          key: string,
          options: object,
        ) => { subscribe(name: string): Channel };
        const pusher = new (window as unknown as { Pusher: PusherClass }).Pusher(key, options);
        const channel = pusher.subscribe(`presence-session.${code}`);
        const video = document.createElement("video");
        video.muted = true;
        video.playsInline = true;
        const canvas = document.createElement("canvas");
        const send = (type: string, data: unknown, target: string) =>
          channel.trigger("client-signaling", {
            type,
            data,
            senderId: "viewer-test",
            cameraId: "owner",
            targetCameraId: target,
          });
        window.desk = {
          messages: [],
          frames: 0,
          timecodes: [],
          corner: null,
          send,
          closeLinks() {
            for (const link of links.values()) link.close();
            links.clear();
          },
          sample() {
            canvas.width = video.videoWidth;
            canvas.height = video.videoHeight;
            const ctx = canvas.getContext("2d", { willReadFrequently: true })!;
            ctx.drawImage(video, 0, 0);
            const image = ctx.getImageData(0, 0, canvas.width, canvas.height);
            const { data, width, height } = image;
            window.desk.timecodes.push(window.decodeTimecode(data, width, height));
            const corner = [Math.round(width * 0.1), Math.round(height * 0.1)] as const;
            window.desk.corner = Array.from(ctx.getImageData(...corner, 1, 1).data);
          },
        };
        const countFrames = () =>
          video.requestVideoFrameCallback(() => {
            window.desk.frames += 1;
            countFrames();
          });
        channel.bind("pusher:subscription_succeeded", () => resolve());
        channel.bind(
          "client-signaling",
          async (
            message: {
              type: string;
              cameraId: string;
              data: {
                offer?: { sdp: string; _encoded?: boolean };
                candidate?: RTCIceCandidateInit;
              };
            },
            meta: { user_id?: string },
          ) => {
            const from = message.cameraId;
            const offer = message.type === "offer" ? message.data?.offer : undefined;
            window.desk.messages.push({
              type: message.type,
              cameraId: from,
              userId: meta.user_id,
              encoded: offer?._encoded,
              sdp: offer ? (offer._encoded ? atob(offer.sdp) : offer.sdp) : undefined,
            });
            if (message.type === "camera-ready") {
              const limits = { maxWidth: 320, maxHeight: 180, maxBitrateBps: 700000, maxFrameRate: 15 };
              send("stream-constraints", limits, from);
              send("offer-request", { timestamp: Date.now() }, from);
            } else if (offer) {
              const link = new RTCPeerConnection();
              links.set(from, link);
              link.onicecandidate = (event) => {
                if (!event.candidate) return;
                send("ice-candidate", { candidate: event.candidate.toJSON() }, from);
              };
              link.ontrack = (event) => {
                video.srcObject = event.streams[0] ?? null;
                void video.play();
                countFrames();
              };
              const sdp = offer._encoded ? atob(offer.sdp) : offer.sdp;
              await link.setRemoteDescription({ type: "offer", sdp });
              await link.setLocalDescription(await link.createAnswer());
              const answer = { type: "answer", sdp: btoa(link.localDescription!.sdp), _encoded: true };
              send("answer", { answer }, from);
            } else if (message.type === "ice-candidate") {
              await links.get(from)?.addIceCandidate(message.data?.candidate);
            }
          },
        );
      }),
    {
      key: signaling.key,
      code: session.code,
      options: standInPusherOptions(page.url(), { role: "owner", session_secret: session.secret }),
    },
  );
  return page;
}

async function openPhone(code: string, query: string): Promise<Page> {
  const page = await context.newPage();
  await page.goto(`${signaling.origin}/connect/${code}?autostart&${query}`);
  return page;
}

const phoneState = (page: Page) => page.evaluate(() => window.__phone);
const deskState = (page: Page) =>
  page.evaluate(() => {
    const { messages, frames, timecodes, corner } = window.desk;
    return { messages, frames, timecodes, corner };
  });

async function until<T>(read: () => Promise<T>, done: (value: T) => boolean): Promise<T> {
  for (;;) {
    const value = await read();
    if (done(value)) return value;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The phone repeats "camera-ready" until the desktop asks for its offer; on a busy machine the
// desktop may answer only after a repeat, which is the protocol working, not a fault.
const announcedOnce = (types: string[]) =>
  types.filter((type, i) => !(type === "camera-ready" && types[i - 1] === "camera-ready"));

describe("phone page", () => {
  it("announces itself until the desktop answers, then streams its camera within the constraints", async () => {
    const session = await createSession();
    // The phone comes first: its announcements go unheard until the desktop joins.
    const phone = await openPhone(session.code, "");
    await until(() => phoneState(phone), (s) => s.phase === "announcing");
    const desk = await openDesk(session);

    const state = await until(() => deskState(desk), (s) => s.frames > 5);
    const types = announcedOnce(state.messages.map((m) => m.type));
    expect(types.slice(0, 2)).toEqual(["camera-ready", "offer"]);
    const offer = state.messages.find((m) => m.type === "offer")!;
    expect(offer.encoded).toBe(true);
    expect(offer.sdp).toMatch(/^m=video /m);
    expect(offer.sdp).toMatch(/^a=sendonly\r$/m);
    expect(offer.userId).toMatch(/^phone-/);

    const phoneSide = await until(() => phoneState(phone), (s) => s.phase === "streaming");
    expect(phoneSide.applied).toMatchObject({ maxBitrate: 700000 });
    expect(phoneSide.applied!.width).toBeLessThanOrEqual(320);
    expect(phoneSide.applied!.height).toBeLessThanOrEqual(180);
    expect(phoneSide.candidatesSent).toBeGreaterThan(0);
    await Promise.all([phone.close(), desk.close()]);
  });

  it("paints a readable send time on the canvas camera and offers plain SDP when asked", async () => {
    const session = await createSession();
    const desk = await openDesk(session);
    const query = "camera=canvas&color=ff0000&sdp=plain&cameraId=cam-red";
    const phone = await openPhone(session.code, query);
    const before = Date.now();
    const { messages } = await until(() => deskState(desk), (s) => s.frames > 10);
    // The desktop was there first, so it heard the start as well.
    expect(announcedOnce(messages.map((m) => m.type)).slice(0, 3)).toEqual([
      "button-tapped",
      "camera-ready",
      "offer",
    ]);
    const offer = messages.find((m) => m.type === "offer")!;
    expect(offer).toMatchObject({ cameraId: "cam-red", encoded: undefined });
    expect(offer.sdp).toMatch(/^v=0\r$/m);

    // The canvas painted before the first frame was read, and on this machine's clock.
    const readable = await until(
      async () => {
        await desk.evaluate(() => window.desk.sample());
        return deskState(desk);
      },
      (s) => s.timecodes.some((t) => t !== null),
    );
    const times = readable.timecodes.filter((t): t is number => t !== null);
    expect(times[0]).toBeGreaterThan(before - 60_000);
    expect(times[0]).toBeLessThanOrEqual(Date.now());
    const [r, g, b] = readable.corner!;
    expect(r).toBeGreaterThan(180);
    expect(g! + b!).toBeLessThan(120);
    await Promise.all([phone.close(), desk.close()]);
  });

  it("ignores requests for another camera and announces itself again after a lost link", async () => {
    const session = await createSession();
    const desk = await openDesk(session);
    const phone = await openPhone(session.code, "camera=canvas&cameraId=cam-a");
    await until(() => phoneState(phone), (s) => s.phase === "streaming");

    await desk.evaluate(() => window.desk.send("offer-request", { timestamp: 0 }, "cam-b"));
    const ignoring = await until(() => phoneState(phone), (s) => s.ignored > 0);
    expect(ignoring.offers).toBe(1);

    const announcements = (s: DeskState) => s.messages.filter((m) => m.type === "camera-ready");
    const readyBefore = announcements(await deskState(desk)).length;
    await desk.evaluate(() => window.desk.closeLinks());
    // The phone notices the dead link, speaks up, and the desktop's answer pairs it again.
    await until(
      () => deskState(desk),
      (s) => announcements(s).length > readyBefore,
    );
    const again = await until(
      () => phoneState(phone),
      (s) => s.phase === "streaming" && s.offers === 2,
    );
    expect(again.answers).toBe(2);
    await Promise.all([phone.close(), desk.close()]);
  });
});
