#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "framework/http.hpp"
#include "framework/plugins/dialog_plugin.hpp"

// Stands in for the person at the desktop when the core runs without a window: dialogs take their
// answers from a queue a test fills, and every dialog and every address the page asked to open is
// recorded for the test to read. A test reaches it through `handle`, served at kScriptedDesktopPath
// by the loopback server (which admits only requests carrying the run's secret).
//
//   POST {"answers": [<string | null | boolean>, ...]} -> 204: the answers are queued, in order
//   GET -> {"asked": [{"kind", "args"}, ...], "opened": ["<address>", ...]}
namespace fw::plugins {

inline constexpr const char* kScriptedDesktopPath = "/__fw/test/desktop";

class ScriptedDesktop : public DialogBackend {
 public:
  // Takes the next queued answer; with none queued the call fails with "No dialog answer queued".
  void show(DialogRequest request, Done done) override;

  void queue(std::vector<Json> answers);
  // Stands in for opening an address in the browser.
  void opened(std::string address);
  Json report() const;

  http::Response handle(const http::Request& request);

 private:
  mutable std::mutex mutex_;
  std::deque<Json> answers_;
  Json asked_ = Json::array();
  std::vector<std::string> opened_;
};

}  // namespace fw::plugins
