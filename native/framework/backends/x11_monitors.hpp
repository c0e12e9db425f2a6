#pragma once

#include <vector>

#include "framework/window.hpp"

namespace fw::x11 {

// The monitors of the X display named by DISPLAY, the primary one first, at scale 1.0 (X11 has no
// per-monitor scale). Empty when no display can be opened.
std::vector<Monitor> list_monitors();

}  // namespace fw::x11
