// The phone's side of a pairing: joins the session's presence channel, tells the desktop when
// its user starts and when the camera is ready, answers the desktop's offer request with a
// send-only video offer, and keeps announcing itself while it has no working link.
//
// Query parameters (for tests and benchmarks):
//   camera=canvas     a painted picture instead of the device camera: colour, frame counter and
//                     the send time as a machine-readable strip (timecode.mjs)
//   color=RRGGBB      the painted picture's colour;  size=WxH  its size (default 640x360)
//   label=TEXT        text painted above the counter
//   cameraId=ID       the camera id to announce (default: a new random one)
//   sdp=plain         send the offer as plain text instead of base64
//   autostart         start at once instead of waiting for the button
// `window.__phone` exposes the page's state for tests to read.
import { paintTimecode } from "./timecode.mjs";

const LINK_LOST_AFTER_MS = 5000;
const ANSWER_TIMEOUT_MS = 10000;

const body = document.body;
const params = new URLSearchParams(location.search);
const statusLine = document.getElementById("status");
const startButton = document.getElementById("start");
const preview = document.getElementById("preview");

function randomId(length) {
  const bytes = crypto.getRandomValues(new Uint8Array(length));
  return Array.from(bytes, (b) => (b % 36).toString(36)).join("");
}

const code = body.dataset.code;
const announceMs = Number(body.dataset.announceMs) || 2000;
const useCanvas = params.get("camera") === "canvas";
const plainSdp = params.get("sdp") === "plain";
const cameraId = params.get("cameraId") || `cam-${randomId(10)}`;
const senderId = `phone-${randomId(9)}`;

const state = {
  phase: "connecting",
  cameraId,
  senderId,
  constraints: null,
  applied: null,
  offers: 0,
  answers: 0,
  lastAnswerSdp: null,
  candidatesSent: 0,
  candidatesReceived: 0,
  ignored: 0,
  framesPainted: 0,
  log: [],
};
window.__phone = state;

function note(line) {
  state.log.push(line);
  console.log("[PHONE]", line);
}

function setPhase(phase, text) {
  state.phase = phase;
  body.dataset.phase = phase;
  statusLine.textContent = text;
}

const pusher = new window.Pusher(body.dataset.key, {
  cluster: "local",
  wsHost: location.hostname,
  wsPort: Number(location.port) || 80,
  wssPort: Number(location.port) || 443,
  forceTLS: location.protocol === "https:",
  enabledTransports: ["ws", "wss"],
  disableStats: true,
  channelAuthorization: {
    endpoint: "/api/signaling/broadcasting/auth",
    transport: "ajax",
    // The service derives this phone's member id from it, so a reconnection keeps the id.
    params: { role: "phone", client_id: randomId(24) },
  },
});
const channel = pusher.subscribe(`presence-session.${code}`);
let subscribed = false;
let started = false;
let stream = null;
let painter = null;
let pc = null;
let sender = null;
let remoteSet = false;
let pendingCandidates = [];
let announceTimer = null;
let lostTimer = null;
let answerTimer = null;
let maxBitrate = 0;

function send(type, data) {
  if (!subscribed) return false;
  return channel.trigger("client-signaling", { type, data, senderId, cameraId });
}

channel.bind("pusher:subscription_succeeded", () => {
  subscribed = true;
  startButton.disabled = false;
  if (!started) setPhase("ready", "Tap the button to start the camera.");
  if (params.has("autostart")) void begin();
  else if (started && !pc) announce();
});
channel.bind("pusher:subscription_error", (error) => {
  note(`subscription error ${JSON.stringify(error)}`);
  setPhase("error", "This pairing code is not valid any more. Scan the QR code again.");
});
channel.bind("pusher:member_added", (member) => {
  // The desktop came back (or came late): a phone without a working link speaks up again.
  if (member.id === "owner" && stream && !linkWorking()) announce();
});
// Only the desktop's messages count: phones hear each other's client events too.
channel.bind("client-signaling", (message, metadata) => {
  if (metadata?.user_id === "owner") void handle(message);
});
channel.bind("signaling.message", (message) => void handle(message));
pusher.connection.bind("state_change", ({ current }) => note(`connection ${current}`));

startButton.addEventListener("click", () => void begin());

async function begin() {
  if (started) return;
  started = true;
  startButton.disabled = true;
  send("button-tapped", {});
  try {
    stream = useCanvas ? canvasCamera() : await deviceCamera();
  } catch (error) {
    note(`camera error ${error}`);
    setPhase("error", "The camera could not be opened.");
    return;
  }
  preview.srcObject = stream;
  announce();
}

async function deviceCamera() {
  return navigator.mediaDevices.getUserMedia({
    audio: false,
    video: {
      facingMode: { ideal: "environment" },
      width: { ideal: 1280 },
      height: { ideal: 720 },
      frameRate: { ideal: 30 },
    },
  });
}

function canvasCamera() {
  const canvas = document.getElementById("canvas");
  const size = /^(\d{2,4})x(\d{2,4})$/.exec(params.get("size") ?? "");
  const hex = params.get("color") ?? "";
  const colour = /^[0-9a-fA-F]{6}$/.test(hex) ? `#${hex}` : "#1e6fd9";
  const label = (params.get("label") ?? "").slice(0, 40);
  painter = {
    canvas,
    width: size ? Number(size[1]) : 640,
    height: size ? Number(size[2]) : 360,
    fps: 30,
  };
  canvas.width = painter.width;
  canvas.height = painter.height;
  const ctx = canvas.getContext("2d");
  const captured = canvas.captureStream(0);
  const track = captured.getVideoTracks()[0];
  const paint = () => {
    const { width, height } = canvas;
    state.framesPainted += 1;
    ctx.fillStyle = colour;
    ctx.fillRect(0, 0, width, height);
    ctx.fillStyle = "#ffffff";
    ctx.strokeStyle = "#000000";
    ctx.lineWidth = Math.max(1, height / 120);
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    ctx.font = `bold ${Math.round(height / 5)}px sans-serif`;
    const text = `${label ? `${label} ` : ""}#${state.framesPainted}`;
    ctx.strokeText(text, width / 2, height * 0.42);
    ctx.fillText(text, width / 2, height * 0.42);
    // The time is taken last, just before the frame is handed over.
    paintTimecode(ctx, Date.now(), width, height);
    track.requestFrame();
  };
  painter.restart = () => {
    clearInterval(painter.timer);
    painter.timer = setInterval(paint, 1000 / painter.fps);
  };
  paint();
  painter.restart();
  return captured;
}

// Connected, connecting, or still waiting for its answer.
function linkWorking() {
  if (pc === null) return false;
  return !remoteSet || pc.connectionState === "connected" || pc.connectionState === "connecting";
}

function announce() {
  if (announceTimer !== null || !stream) return;
  setPhase("announcing", "Waiting for the desktop…");
  const tell = () => send("camera-ready", {});
  tell();
  announceTimer = setInterval(tell, announceMs);
}

function stopAnnouncing() {
  clearInterval(announceTimer);
  announceTimer = null;
}

function closeLink() {
  clearTimeout(lostTimer);
  clearTimeout(answerTimer);
  if (pc) {
    pc.onicecandidate = null;
    pc.onconnectionstatechange = null;
    pc.close();
  }
  pc = null;
  sender = null;
  remoteSet = false;
  pendingCandidates = [];
}

function linkLost(reason) {
  note(`link lost: ${reason}`);
  closeLink();
  announce();
}

async function handle(message) {
  if (message === null || typeof message !== "object" || typeof message.type !== "string") return;
  if (message.senderId === senderId) return;
  if (message.targetCameraId !== undefined && message.targetCameraId !== cameraId) {
    state.ignored += 1;
    return;
  }
  if (!stream) return;
  try {
    if (message.type === "stream-constraints") await applyConstraints(message.data);
    else if (message.type === "offer-request") await offerOnRequest();
    else if (message.type === "answer") await applyAnswer(message.data?.answer);
    else if (message.type === "ice-candidate") await addCandidate(message.data?.candidate);
  } catch (error) {
    note(`${message.type} failed: ${error}`);
    if (message.type === "offer-request" || message.type === "answer") linkLost(String(error));
  }
}

const whole = (value) => (Number.isFinite(value) && value > 0 ? Math.round(value) : undefined);

async function applyConstraints(profile) {
  if (profile === null || typeof profile !== "object") return;
  const limits = {
    maxWidth: whole(profile.maxWidth),
    maxHeight: whole(profile.maxHeight),
    maxFrameRate: whole(profile.maxFrameRate),
    maxBitrateBps: whole(profile.maxBitrateBps),
  };
  state.constraints = limits;
  maxBitrate = limits.maxBitrateBps ?? 0;
  const track = stream.getVideoTracks()[0];
  if (painter) {
    // A painted picture shrinks to fit, keeping its shape, and paints no faster than allowed.
    const scale = Math.min(
      1,
      (limits.maxWidth ?? Infinity) / painter.width,
      (limits.maxHeight ?? Infinity) / painter.height,
    );
    painter.canvas.width = Math.round(painter.width * scale);
    painter.canvas.height = Math.round(painter.height * scale);
    painter.fps = Math.min(30, limits.maxFrameRate ?? 30);
    painter.restart();
  } else {
    const constraints = {};
    if (limits.maxWidth) constraints.width = { max: limits.maxWidth };
    if (limits.maxHeight) constraints.height = { max: limits.maxHeight };
    if (limits.maxFrameRate) constraints.frameRate = { max: limits.maxFrameRate };
    // A camera that cannot narrow its stream still sends; the bit rate below is what counts most.
    await track.applyConstraints(constraints).catch((error) => note(`constraints refused: ${error}`));
  }
  await applyBitrate();
  const settings = painter
    ? { width: painter.canvas.width, height: painter.canvas.height, frameRate: painter.fps }
    : track.getSettings();
  state.applied = {
    width: settings.width,
    height: settings.height,
    frameRate: settings.frameRate,
    maxBitrate: maxBitrate || null,
  };
}

async function applyBitrate() {
  if (!sender || !maxBitrate) return;
  const parameters = sender.getParameters();
  if (!parameters.encodings?.length) parameters.encodings = [{}];
  parameters.encodings[0].maxBitrate = maxBitrate;
  await sender.setParameters(parameters);
}

async function offerOnRequest() {
  // A request that finds a link in the making or at work is a late echo of an earlier
  // announcement; only a phone that is announcing makes a new offer.
  if (announceTimer === null && pc !== null) return;
  stopAnnouncing();
  closeLink();
  const link = new RTCPeerConnection({ iceServers: [] });
  pc = link;
  const transceiver = link.addTransceiver(stream.getVideoTracks()[0], {
    direction: "sendonly",
    streams: [stream],
    sendEncodings: [maxBitrate ? { maxBitrate } : {}],
  });
  sender = transceiver.sender;
  link.onicecandidate = (event) => {
    if (pc !== link || !event.candidate) return;
    if (send("ice-candidate", { candidate: event.candidate.toJSON() })) state.candidatesSent += 1;
  };
  link.onconnectionstatechange = () => watchLink(link);
  await link.setLocalDescription(await link.createOffer());
  if (pc !== link) return;
  const sdp = link.localDescription.sdp;
  const offer = plainSdp
    ? { type: "offer", sdp }
    : { type: "offer", sdp: btoa(sdp), _encoded: true };
  send("offer", { offer });
  state.offers += 1;
  setPhase("offered", "Connecting to the desktop…");
  answerTimer = setTimeout(() => {
    if (pc === link && !remoteSet) linkLost("no answer");
  }, ANSWER_TIMEOUT_MS);
}

async function applyAnswer(answer) {
  if (!pc || pc.signalingState !== "have-local-offer") return;
  if (answer === null || typeof answer !== "object" || typeof answer.sdp !== "string") return;
  const sdp = answer._encoded === true ? atob(answer.sdp) : answer.sdp;
  const link = pc;
  await link.setRemoteDescription({ type: "answer", sdp });
  if (pc !== link) return;
  clearTimeout(answerTimer);
  remoteSet = true;
  state.answers += 1;
  state.lastAnswerSdp = sdp;
  for (const candidate of pendingCandidates) await link.addIceCandidate(candidate);
  pendingCandidates = [];
}

async function addCandidate(candidate) {
  if (!pc || candidate === null || typeof candidate !== "object") return;
  state.candidatesReceived += 1;
  if (!remoteSet) pendingCandidates.push(candidate);
  else await pc.addIceCandidate(candidate);
}

function watchLink(link) {
  if (pc !== link) return;
  const current = link.connectionState;
  note(`link ${current}`);
  if (current === "connected") {
    clearTimeout(lostTimer);
    setPhase("streaming", "Streaming to the desktop.");
  } else if (current === "disconnected") {
    clearTimeout(lostTimer);
    lostTimer = setTimeout(() => {
      if (pc === link && link.connectionState !== "connected") linkLost("disconnected");
    }, LINK_LOST_AFTER_MS);
  } else if (current === "failed" || current === "closed") {
    linkLost(current);
  }
}
