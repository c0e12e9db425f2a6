#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/window.hpp"

namespace fw {

struct ChromiumOptions {
  // Empty: /usr/lib/chromium/chromium, else /usr/bin/chromium.
  std::filesystem::path executable;
  // The browser profile (cookies, local storage); created when missing. Required.
  std::filesystem::path profile_dir;
  // Appended to the browser's own arguments.
  std::vector<std::string> extra_flags;
  // Browser features switched off beside those the window switches off itself.
  std::vector<std::string> disabled_features;
  // Receives the browser's standard output and error; empty: discarded.
  std::filesystem::path output_file;
  // How long the browser may take to close before it is killed.
  std::chrono::milliseconds close_timeout{5000};
  // Where monitors come from, primary first; empty: the X display named by DISPLAY.
  std::function<std::vector<Monitor>()> monitors;
};

// Windows shown by Chromium in app mode, driven over its DevTools pipe (no port is opened). One
// browser process serves one profile, so the backend opens one window: `open` refuses more.
//
// The first page the browser loads is the origin's root without the secret cookie; the loopback
// server answers it with a page painted in the theme's background, so nothing blank is shown while
// the secret cookie is set and the window is sent to its content.
std::unique_ptr<WindowBackend> make_chromium_backend(ChromiumOptions options);

// The switches of the window's browser that decide how it treats pages (all but what makes it
// this window: app address, profile, pipe, placement, sandbox), for a browser that is not started
// here but must behave as the window does.
std::vector<std::string> browser_switches(const ChromiumOptions& options);

}  // namespace fw
