#include "framework/backends/x11_screen.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

// Xlib defines macros (Status, Bool, None, ...) that clash with ordinary names: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
// Our own Status is meant below; Xlib's calls return plain ints.
#undef Status

namespace fw::x11 {
namespace {

// Long enough for a server reset, short enough not to hold up a start without any display.
constexpr int kOpenAttempts = 20;
constexpr std::chrono::milliseconds kOpenPause{50};

struct XFreer {
  void operator()(void* data) const {
    if (data) XFree(data);
  }
};
struct MonitorsFree {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

// A window can vanish between listing and asking about it; Xlib's default handler would end the
// process on the BadWindow that follows. Errors are ignored while one of these lives.
class IgnoredErrors {
 public:
  IgnoredErrors() : previous_(XSetErrorHandler(&ignore)) {}
  ~IgnoredErrors() { XSetErrorHandler(previous_); }
  IgnoredErrors(const IgnoredErrors&) = delete;
  IgnoredErrors& operator=(const IgnoredErrors&) = delete;

 private:
  static int ignore(Display*, XErrorEvent*) { return 0; }
  XErrorHandler previous_;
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

std::optional<long> pid_of(Display* dpy, ::Window window, Atom pid_atom) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(dpy, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &remaining, &raw) != Success)
    return std::nullopt;
  std::unique_ptr<unsigned char, XFreer> data(raw);
  if (type != XA_CARDINAL || format != 32 || count != 1 || !data) return std::nullopt;
  return *reinterpret_cast<long*>(data.get());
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

Result<std::vector<TopLevel>> Screen::unmanaged_windows_of(pid_t pid) {
  std::lock_guard lock(mutex_);
  Display* dpy = display();
  if (!dpy) return make_error("cannot open the X display");
  IgnoredErrors ignored;
  const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", True);
  std::vector<TopLevel> found;
  if (pid_atom == 0) return found;  // nobody has set the property yet

  ::Window root = DefaultRootWindow(dpy), parent = 0;
  ::Window* raw_children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &raw_children, &count))
    return make_error("cannot list the X windows");
  std::unique_ptr<::Window, XFreer> children(raw_children);
  for (unsigned int i = 0; i < count; ++i) {
    const ::Window window = children.get()[i];
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(dpy, window, &attributes) || attributes.map_state != IsViewable ||
        attributes.override_redirect)
      continue;
    if (pid_of(dpy, window, pid_atom) != static_cast<long>(pid)) continue;
    found.push_back({static_cast<std::uint64_t>(window), attributes.x, attributes.y,
                     static_cast<std::uint32_t>(attributes.width),
                     static_cast<std::uint32_t>(attributes.height)});
  }
  return found;
}

Status Screen::move_window(std::uint64_t id, std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mutex_);
  Display* dpy = display();
  if (!dpy) return make_error("cannot open the X display");
  IgnoredErrors ignored;
  XMoveWindow(dpy, static_cast<::Window>(id), x, y);
  XSync(dpy, False);
  return {};
}

}  // namespace fw::x11
