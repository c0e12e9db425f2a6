#include "window_guards.hpp"

namespace fw {
namespace {

// Listening last (on the window, bubbling) leaves the page's own key handlers untouched.
constexpr const char* kZoomGuard = R"js((() => {
  "use strict";
  const zoomKeys = new Set(["+", "=", "-", "_", "0"]);
  window.addEventListener("keydown", (event) => {
    if ((event.ctrlKey || event.metaKey) && !event.altKey && zoomKeys.has(event.key))
      event.preventDefault();
  });
  window.addEventListener("wheel", (event) => {
    if (event.ctrlKey) event.preventDefault();
  }, { passive: false });
})();
)js";

// Only drags that carry files: the page's own drag and drop of elements is left alone.
constexpr const char* kDropGuard = R"js((() => {
  "use strict";
  const carriesFiles = (event) =>
    !!event.dataTransfer && Array.prototype.includes.call(event.dataTransfer.types || [], "Files");
  for (const type of ["dragover", "drop"]) {
    window.addEventListener(type, (event) => {
      if (carriesFiles(event)) event.preventDefault();
    });
  }
})();
)js";

// The browser acts on a key only when no listener prevented it, so the guard prevents it after
// every listener of the page has run: a page that takes such a key for itself, and asks whether
// something before it already did, still finds it untouched.
constexpr const char* kBrowserCommandGuard = R"js((() => {
  "use strict";
  const commands = new Set([
    // reload
    "F5", "Shift+F5", "Ctrl+F5", "Ctrl+R", "Ctrl+Shift+R",
    "BrowserRefresh", "Shift+BrowserRefresh", "Ctrl+BrowserRefresh",
    // print, save the page, view its source
    "Ctrl+P", "Ctrl+Shift+P", "Ctrl+S", "Ctrl+U",
    // find in the page, caret browsing
    "Ctrl+F", "F3", "Shift+F3", "Ctrl+G", "Ctrl+Shift+G", "F7",
    // developer tools
    "Ctrl+Shift+I", "Ctrl+Shift+J", "Ctrl+Shift+C", "F12",
    // new windows and tabs
    "Ctrl+N", "Ctrl+Shift+N", "Ctrl+T", "Ctrl+Shift+T",
    // history
    "Alt+ArrowLeft", "Alt+ArrowRight", "BrowserBack", "BrowserForward",
    // the browser's own pages: history, downloads, bookmarks, clearing data, task manager
    "Ctrl+H", "Ctrl+J", "Ctrl+Shift+O", "Ctrl+Shift+Delete", "Shift+Escape",
  ]);
  // A layout without Latin letters still gives the browser the letter of the key's place.
  const keyName = (event) => {
    if (/^[a-z]$/i.test(event.key)) return event.key.toUpperCase();
    if (event.key.length === 1 && /^Key[A-Z]$/.test(event.code)) return event.code.slice(3);
    return event.key;
  };
  const chord = (event) =>
    (event.ctrlKey ? "Ctrl+" : "") + (event.metaKey ? "Meta+" : "") +
    (event.altKey ? "Alt+" : "") + (event.shiftKey ? "Shift+" : "") + keyName(event);
  window.addEventListener("keydown", (event) => {
    if (!commands.has(chord(event))) return;
    // Added while the event is on its way down, so it runs after every listener of the window
    // that the page added, on this event only.
    const last = (seen) => {
      window.removeEventListener("keydown", last);
      if (seen === event) event.preventDefault();
    };
    window.addEventListener("keydown", last);
  }, true);
  // The mouse's back and forward buttons.
  window.addEventListener("mouseup", (event) => {
    if (event.button === 3 || event.button === 4) event.preventDefault();
  });
})();
)js";

}  // namespace

std::string window_guard_script(const WindowConfig& config) {
  std::string script;
  if (!config.zoom_hotkeys) script += kZoomGuard;
  if (!config.browser_hotkeys) script += kBrowserCommandGuard;
  if (config.handle_file_drop) script += kDropGuard;
  return script;
}

}  // namespace fw
