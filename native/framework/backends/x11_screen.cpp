#include "framework/backends/x11_screen.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

// Xlib defines macros (Status, Bool, None, ...) that clash with ordinary names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace fw::x11 {
namespace {

// Long enough for a server reset, short enough not to hold up a start without any display.
constexpr int kOpenAttempts = 20;
constexpr std::chrono::milliseconds kOpenPause{50};

struct MonitorsFree {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

Monitor make_monitor(int x, int y, int width, int height) {
  Monitor m;
  m.x_px = x;
  m.y_px = y;
  m.width_px = width > 0 ? static_cast<std::uint32_t>(width) : 0;
  m.height_px = height > 0 ? static_cast<std::uint32_t>(height) : 0;
  m.scale_factor = 1.0;
  return m;
}

}  // namespace

void Screen::Closer::operator()(_XDisplay* display) const { XCloseDisplay(display); }

Screen::Screen() = default;
Screen::~Screen() = default;

_XDisplay* Screen::display() {
  if (display_) return display_.get();
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  for (int attempt = 0; attempt < kOpenAttempts && !display_; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kOpenPause);
    display_.reset(XOpenDisplay(nullptr));
  }
  return display_.get();
}

std::vector<Monitor> Screen::monitors() {
  std::lock_guard lock(mutex_);
  Display* dpy = display();
  if (!dpy) return {};
  const int screen = DefaultScreen(dpy);
  const ::Window root = RootWindow(dpy, screen);

  std::vector<Monitor> monitors;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsFree> infos(XRRGetMonitors(dpy, root, True, &count));
    for (int i = 0; infos && i < count; ++i) {
      const XRRMonitorInfo& info = infos.get()[i];
      Monitor m = make_monitor(info.x, info.y, info.width, info.height);
      if (info.primary)
        monitors.insert(monitors.begin(), m);
      else
        monitors.push_back(m);
    }
  }
  // Servers without monitor support still have one screen.
  if (monitors.empty())
    monitors.push_back(make_monitor(0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)));
  return monitors;
}

}  // namespace fw::x11
