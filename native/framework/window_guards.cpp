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

}  // namespace

std::string window_guard_script(const WindowConfig& config) {
  std::string script;
  if (!config.zoom_hotkeys) script += kZoomGuard;
  if (config.handle_file_drop) script += kDropGuard;
  return script;
}

}  // namespace fw
