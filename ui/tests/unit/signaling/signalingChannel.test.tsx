import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { WAIT } from "../waits";
import { SIGNALING_CONFIG } from "../../../src/config/signalingConfig";

type Handler = (data?: unknown, metadata?: unknown) => void;

// pusher-js reduced to what the hook binds: the connection's events and one channel's events,
// fired by the test as the channel server would.
class Emitter {
  handlers = new Map<string, Handler[]>();
  bind(event: string, handler: Handler) {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), handler]);
  }
  emit(event: string, data?: unknown, metadata?: unknown) {
    act(() => this.handlers.get(event)?.forEach((handler) => handler(data, metadata)));
  }
}

class FakeChannel extends Emitter {
  triggered: { event: string; data: unknown }[] = [];
  constructor(readonly name: string) {
    super();
  }
  trigger(event: string, data: unknown) {
    this.triggered.push({ event, data });
    return true;
  }
}

const clients: FakePusher[] = [];
class FakePusher {
  connection = new Emitter();
  channels: FakeChannel[] = [];
  disconnected = false;
  constructor(
    readonly key: string,
    readonly options: Record<string, any>,
  ) {
    clients.push(this);
  }
  subscribe(name: string) {
    const channel = new FakeChannel(name);
    this.channels.push(channel);
    return channel;
  }
  disconnect() {
    this.disconnected = true;
  }
}

vi.mock("pusher-js", () => ({ default: FakePusher }));

const { useNativeMultiCameraWebRTC } = await import("../../../src/hooks/useNativeMultiCameraWebRTC");

// The channel client's module loads when a session is there to join; until it has, no client.
const clientLoaded = () => act(() => vi.dynamicImportSettled());

async function mount(code = "CODE1", secret = "secret-1") {
  const hook = renderHook(({ code, secret }) => useNativeMultiCameraWebRTC(code, secret), {
    initialProps: { code, secret },
  });
  await clientLoaded();
  const client = () => clients.at(-1)!;
  const channel = () => client().channels.at(-1)!;
  const rerender = async (props: { code: string; secret: string }) => {
    hook.rerender(props);
    await clientLoaded();
  };
  return { hook, rerender, client, channel, status: () => hook.result.current.wsStatus };
}

beforeEach(() => {
  clients.length = 0;
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(cleanup);

describe("the signaling channel", () => {
  it("waits for both the session code and its secret", async () => {
    const { rerender } = await mount("", "");
    await rerender({ code: "CODE1", secret: "" });
    expect(clients).toHaveLength(0);
    await rerender({ code: "CODE1", secret: "secret-1" });
    expect(clients).toHaveLength(1);
  });

  it("joins only the newest session when one replaced another before the client had loaded", async () => {
    const hook = renderHook(({ code, secret }) => useNativeMultiCameraWebRTC(code, secret), {
      initialProps: { code: "CODE1", secret: "secret-1" },
    });
    hook.rerender({ code: "CODE2", secret: "secret-2" });
    await clientLoaded();
    expect(clients.map((client) => client.channels.map((channel) => channel.name))).toEqual([
      ["presence-session.CODE2"],
    ]);
  });

  it("joins the session's presence channel as its owner over WebSocket only, without statistics", async () => {
    const { client, channel } = await mount("CODE1", "secret-1");
    expect(client().key).toBe(SIGNALING_CONFIG.reverbKey);
    expect(client().options).toMatchObject({
      wsHost: SIGNALING_CONFIG.reverbHost,
      wssPort: SIGNALING_CONFIG.reverbPort,
      forceTLS: true,
      enabledTransports: ["ws", "wss"],
      disableStats: true,
      channelAuthorization: {
        endpoint: SIGNALING_CONFIG.authEndpoint,
        params: { role: "owner", session_secret: "secret-1" },
      },
    });
    expect(channel().name).toBe("presence-session.CODE1");
  });

  it("shows each moment of the connection as its status text and colour", async () => {
    const { client, channel, status, hook, rerender } = await mount();
    const steps: [string, () => void, { message: string; color: string }][] = [
      ["mounted", () => {}, { message: "Connecting...", color: "yellow" }],
      ["connected", () => client().connection.emit("connected"), { message: "Connected", color: "green" }],
      ["subscribed", () => channel().emit("pusher:subscription_succeeded"), { message: "Ready for cameras", color: "green" }],
      ["socket error", () => client().connection.emit("error", { type: "WebSocketError" }), { message: "Connection error", color: "red" }],
      // The client's own states in between leave the status as it was.
      ["unavailable", () => client().connection.emit("state_change", { previous: "connecting", current: "unavailable" }), { message: "Connection error", color: "red" }],
      ["reconnected", () => client().connection.emit("connected"), { message: "Connected", color: "green" }],
      ["subscribed again", () => channel().emit("pusher:subscription_succeeded"), { message: "Ready for cameras", color: "green" }],
    ];
    for (const [moment, happen, expected] of steps) {
      happen();
      expect(status(), moment).toEqual(expected);
    }

    const old = client();
    await rerender({ code: "CODE2", secret: "secret-2" });
    expect(old.disconnected).toBe(true);
    expect(channel().name).toBe("presence-session.CODE2");
    expect(status()).toEqual({ message: "Disconnected", color: "yellow" });
    hook.unmount();
    expect(client().disconnected).toBe(true);
  });

  it("sets the pairing flags from the members and the phone's own signals", async () => {
    const { channel, hook } = await mount();
    const flags = () => {
      const { hasRemotePeer, sessionStarted, networkMismatch } = hook.result.current;
      return { hasRemotePeer, sessionStarted, networkMismatch };
    };
    const signal = (type: string, member: string) =>
      channel().emit("client-signaling", { type, senderId: `phone-${member}`, cameraId: `cam-${member}` }, { user_id: member });

    // Members already there when the desktop joins are not looked at, nor is the desktop itself.
    channel().emit("pusher:subscription_succeeded", { members: { "phone-a": {} }, count: 2 });
    channel().emit("pusher:member_added", { id: "owner", info: {} });
    expect(flags()).toEqual({ hasRemotePeer: false, sessionStarted: false, networkMismatch: false });

    channel().emit("pusher:member_added", { id: "phone-b", info: { same_network: false } });
    expect(flags()).toEqual({ hasRemotePeer: true, sessionStarted: false, networkMismatch: true });
    signal("button-tapped", "phone-b");
    expect(flags()).toEqual({ hasRemotePeer: true, sessionStarted: true, networkMismatch: false });
    signal("network-mismatch", "phone-b");
    expect(flags().networkMismatch).toBe(true);
    signal("network-resolved", "phone-b");
    expect(flags().networkMismatch).toBe(false);

    channel().emit("pusher:member_added", { id: "phone-c", info: { same_network: true } });
    signal("network-mismatch", "phone-c");
    // One phone leaving turns every flag off, though the other stays.
    channel().emit("pusher:member_removed", { id: "phone-b", info: {} });
    expect(flags()).toEqual({ hasRemotePeer: false, sessionStarted: false, networkMismatch: false });
  });

  it("sends as the owner, to the camera named, on the channel's client event", async () => {
    const { channel, hook } = await mount();
    channel().emit(
      "client-signaling",
      { type: "camera-ready", senderId: "phone-x", cameraId: "cam-x" },
      { user_id: "phone-x" },
    );
    await vi.waitFor(() => expect(channel().triggered).toHaveLength(2), WAIT);
    const [constraints, request] = channel().triggered;
    expect(constraints).toMatchObject({
      event: "client-signaling",
      data: { type: "stream-constraints", cameraId: "owner", targetCameraId: "cam-x" },
    });
    expect(request?.data).toMatchObject({ type: "offer-request", cameraId: "owner", targetCameraId: "cam-x" });
    const senderId = (request?.data as { senderId: string }).senderId;
    expect(senderId).toMatch(/^viewer-[0-9a-z]{9}$/);

    // Its own messages echoed back change nothing.
    channel().emit("client-signaling", { type: "button-tapped", senderId, cameraId: "cam-x" }, { user_id: "phone-x" });
    expect(hook.result.current.sessionStarted).toBe(false);
  });
});

describe("a channel client that cannot be loaded", () => {
  afterEach(() => {
    vi.doUnmock("pusher-js");
    vi.resetModules();
  });

  it("shows a connection error and says so in a toast", async () => {
    vi.resetModules();
    vi.doMock("pusher-js", () => {
      throw new TypeError("Failed to fetch dynamically imported module");
    });
    // The hook and the toast function of this fresh module graph, the one the hook calls.
    const { toast } = await import("sonner");
    const toastError = vi.spyOn(toast, "error");
    const { useNativeMultiCameraWebRTC: useChannel } = await import(
      "../../../src/hooks/useNativeMultiCameraWebRTC"
    );

    const hook = renderHook(() => useChannel("CODE1", "secret-1"));
    await vi.waitFor(
      () => expect(hook.result.current.wsStatus).toEqual({ message: "Connection error", color: "red" }),
      WAIT,
    );
    expect(toastError).toHaveBeenCalledExactlyOnceWith("Failed to connect to signaling server");
    expect(console.error).toHaveBeenCalledWith(
      "[SIGNALING]",
      "Failed to load the signaling client",
      expect.anything(),
    );
    expect(clients).toHaveLength(0);
  });
});
