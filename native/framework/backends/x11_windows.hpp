#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "framework/result.hpp"

namespace fw::x11 {

struct TopLevel {
  std::uint64_t id = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The mapped windows of process `pid` (by _NET_WM_PID) that sit directly on the root window of the
// display named by DISPLAY, as they are on the screen. Under a window manager the clients are
// reparented into frames and none is listed: placing them is the manager's business.
Result<std::vector<TopLevel>> unmanaged_windows_of(pid_t pid);

// Moves a window listed above; a window that has gone meanwhile is not an error.
Status move_window(std::uint64_t id, std::int32_t x, std::int32_t y);

}  // namespace fw::x11
