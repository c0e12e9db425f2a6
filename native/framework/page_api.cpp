/*
 * Builds the script that each page runs first by putting the JSON-encoded global name into a fixed
 * JavaScript template. In that script, invoke posts {cmd, args} as JSON to /__fw/invoke on the
 * page's own origin. It resolves with `value` when the answer has ok set to true, and otherwise
 * rejects with a plain string. listen registers through the plugin:event|listen command while it
 * waits for the one shared WebSocket at /__fw/events, which hands each JSON {event, payload}
 * message to every handler of that event; a handler's exception is rethrown from a timer so the
 * others still run. The socket opens lazily and reconnects only while a listener exists or a
 * listen is pending, retrying after 250 ms, 500 ms, 1 s and so on up to 10 s, with the delay reset
 * by each successful open.
 */
#include "page_api.hpp"

#include <nlohmann/json.hpp>

namespace fw {
namespace {

// `__FW_GLOBAL_NAME__` is replaced by the global's name as a JS string literal.
constexpr std::string_view kScript = R"js((() => {
  "use strict";
  const globalName = __FW_GLOBAL_NAME__;
  const root = (window[globalName] = window[globalName] || {});
  const core = (root.core = root.core || {});
  const events = (root.event = root.event || {});
  const appWindow = (root.window = root.window || {});

  // Page code may wrap these later (analytics, tests); the command channel keeps the originals.
  const nativeFetch = window.fetch.bind(window);
  const NativeWebSocket = window.WebSocket;

  // A long body goes to the browser as a Blob of its text: the browser carries a string body
  // through several copies and conversions on its way to the socket, a Blob far fewer (a slice of
  // a recording arrives three times sooner).
  const BLOB_BODY_CHARS = 16 * 1024;

  const failure = (cause) =>
    "IPC failure: " + (cause && cause.message ? cause.message : String(cause));

  // Rejections are plain strings: the native error text, or an "IPC failure: ..." text when the
  // call never got an answer.
  async function invoke(cmd, args) {
    let body;
    try {
      body = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      throw failure(e);
    }
    let response;
    let text;
    try {
      response = await nativeFetch(location.origin + "/__fw/invoke", {
        method: "POST",
        credentials: "same-origin",
        cache: "no-store",
        headers: { "Content-Type": "application/json" },
        body: body.length > BLOB_BODY_CHARS ? new Blob([body]) : body,
      });
      text = await response.text();
    } catch (e) {
      throw failure(e);
    }
    if (!response.ok) {
      const type = response.headers.get("Content-Type") || "";
      const detail = type.startsWith("text/plain") && text ? text : response.statusText;
      throw "IPC failure: HTTP " + response.status + (detail ? " " + detail : "");
    }
    let answer;
    try {
      answer = JSON.parse(text);
    } catch (e) {
      throw failure(e);
    }
    if (answer && answer.ok === true) return answer.value;
    if (answer && answer.ok === false) {
      throw typeof answer.error === "string" ? answer.error : JSON.stringify(answer.error);
    }
    throw "IPC failure: unexpected answer";
  }

  const convertFileSrc = (path) => location.origin + "/__fw/asset/" + encodeURIComponent(path);

  // event name -> Map(listener id -> handler)
  const listeners = new Map();
  let nextListenerId = 1;
  let pendingListens = 0;
  let socket = null;
  let retryTimer = null;
  let failedAttempts = 0;
  let openWaiters = [];

  const wanted = () => pendingListens > 0 || listeners.size > 0;

  function releaseOpenWaiters() {
    const waiters = openWaiters;
    openWaiters = [];
    for (const resolve of waiters) resolve();
  }

  function scheduleReconnect() {
    if (retryTimer !== null) return;
    const delay = Math.min(250 * 2 ** failedAttempts, 10000);
    failedAttempts += 1;
    retryTimer = setTimeout(() => {
      retryTimer = null;
      if (wanted()) connect();
    }, delay);
  }

  function dispatch(data) {
    let message;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (!message || typeof message.event !== "string") return;
    const handlers = listeners.get(message.event);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try {
        handler({ event: message.event, payload: message.payload });
      } catch (e) {
        // Reported like any uncaught error, without keeping the other handlers from running.
        setTimeout(() => {
          throw e;
        });
      }
    }
  }

  function connect() {
    if (socket || retryTimer !== null) return;
    let ws;
    try {
      ws = new NativeWebSocket(location.origin.replace(/^http/, "ws") + "/__fw/events");
    } catch {
      releaseOpenWaiters();
      scheduleReconnect();
      return;
    }
    socket = ws;
    ws.onopen = () => {
      failedAttempts = 0;
      releaseOpenWaiters();
    };
    ws.onmessage = (message) => dispatch(message.data);
    ws.onclose = () => {
      if (socket === ws) socket = null;
      releaseOpenWaiters();
      if (wanted()) scheduleReconnect();
    };
  }

  // Settles once the event socket is open, or as soon as an attempt fails: listening waits for the
  // socket so that no event sent right after it is missed, but never hangs on it.
  function socketReady() {
    connect();
    if (!socket || socket.readyState === NativeWebSocket.OPEN) return Promise.resolve();
    return new Promise((resolve) => openWaiters.push(resolve));
  }

  async function listen(event, handler) {
    if (typeof handler !== "function") throw "IPC failure: the event handler is not a function";
    pendingListens += 1;
    let eventId;
    try {
      [eventId] = await Promise.all([invoke("plugin:event|listen", { event }), socketReady()]);
    } finally {
      pendingListens -= 1;
    }
    const id = nextListenerId++;
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Map()));
    handlers.set(id, handler);
    let removed = false;
    return () => {
      if (removed) return;
      removed = true;
      const current = listeners.get(event);
      if (current) {
        current.delete(id);
        if (current.size === 0) listeners.delete(event);
      }
      invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
    };
  }

  core.invoke = invoke;
  core.convertFileSrc = convertFileSrc;
  events.listen = listen;
  appWindow.show = () => invoke("plugin:window|show", {});
})();
)js";

// kScript has to contain this once. Only the first occurrence is replaced, and with none, find
// gives npos, for which std::string::replace throws std::out_of_range.
constexpr std::string_view kPlaceholder = "__FW_GLOBAL_NAME__";

}  // namespace

// The name is spliced in as a JSON string literal, so quotes, backslashes or newlines in it stay
// data rather than script: "fw" gives const globalName = "fw";.
std::string page_api_script(std::string_view global_name) {
  // ASCII-only JSON, with "<" escaped so that the literal can never end the <script> element.
  std::string literal;
  for (const char c : nlohmann::json(std::string(global_name))
                          .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace))
    literal += c == '<' ? std::string("\\u003c") : std::string(1, c);
  // The template is a string_view constant, so it is copied before being edited.
  std::string script(kScript);
  script.replace(script.find(kPlaceholder), kPlaceholder.size(), literal);
  return script;
}

}  // namespace fw
