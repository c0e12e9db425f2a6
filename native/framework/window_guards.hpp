#pragma once

#include <string>

#include "window.hpp"

namespace fw {

// The page script that keeps what the window's configuration turns off from the web view: its
// zoom keys (ctrl or meta with +, - or 0, and ctrl with the wheel), its own commands for the page
// (reload, print, find and the like) and a dropped file replacing the page. Page code still sees
// every such event; only the web view's own handling is stopped. Empty when the configuration turns
// nothing off.
std::string window_guard_script(const WindowConfig& config);

}  // namespace fw
