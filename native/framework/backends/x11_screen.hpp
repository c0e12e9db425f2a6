#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/window.hpp"

struct _XDisplay;  // Xlib's Display; Xlib's macros stay out of this header

namespace fw::x11 {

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

 private:
  _XDisplay* display();

  struct Closer {
    void operator()(_XDisplay* display) const;
  };
  std::mutex mutex_;
  std::unique_ptr<_XDisplay, Closer> display_;
};

// The viewable top-level window that process `pid` shows on the display named by DISPLAY, found
// by the process id it stamps on its windows (_NET_WM_PID); the largest when it shows several,
// nothing when it shows none or there is no display. Windows may come and go during the search:
// one that is gone by the time it is asked about is passed over.
std::optional<std::uint32_t> window_of_process(pid_t pid);

}  // namespace fw::x11
