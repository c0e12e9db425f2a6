#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/result.hpp"
#include "framework/window.hpp"

struct _XDisplay;  // Xlib's Display; Xlib's macros stay out of this header

namespace fw::x11 {

struct TopLevel {
  std::uint64_t id = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The X display named by DISPLAY, through one connection opened on first use and kept. An X
// server resets when its last client leaves and refuses connections for a moment meanwhile, so a
// connection per question could find the display gone right after asking it something. Safe to
// use from several threads.
class Screen {
 public:
  Screen();
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The monitors, the primary one first, at scale 1.0 (X11 has no per-monitor scale). Empty when
  // no display can be opened.
  std::vector<Monitor> monitors();

  // The mapped windows of process `pid` (by _NET_WM_PID) that sit directly on the root window, as
  // they are on the screen. Under a window manager the clients are reparented into frames and
  // none is listed: placing them is the manager's business.
  Result<std::vector<TopLevel>> unmanaged_windows_of(pid_t pid);

  // Moves a window listed above; a window that has gone meanwhile is not an error.
  Status move_window(std::uint64_t id, std::int32_t x, std::int32_t y);

 private:
  _XDisplay* display();

  struct Closer {
    void operator()(_XDisplay* display) const;
  };
  std::mutex mutex_;
  std::unique_ptr<_XDisplay, Closer> display_;
};

}  // namespace fw::x11
