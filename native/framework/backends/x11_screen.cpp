/*
 * Answers two questions about the X display named by DISPLAY. Screen lists its monitors through
 * one Xlib connection, kept open and guarded by a mutex. window_of_process finds the largest
 * viewable window stamped with a process id, using its own short-lived XCB connection. Monitor
 * geometry comes from RandR monitors when the server offers version 1.5; otherwise it is the whole
 * default screen, always at scale 1.0.
 */
#include "framework/backends/x11_screen.hpp"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

// Xlib defines macros (Status, Bool, None, ...) that clash with ordinary names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace fw::x11 {
namespace {

// Long enough for a server reset, short enough not to hold up a start without any display.
constexpr int kOpenAttempts = 20;
// With 20 attempts, the pauses add up to 19 × 50 ms, just under one second, before display() gives
// up.
constexpr std::chrono::milliseconds kOpenPause{50};

struct MonitorsFree {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

// Negative sizes from the server are clamped to 0 rather than wrapping around as unsigned values.
Monitor make_monitor(int x, int y, int width, int height) {
  Monitor m;
  m.x_px = x;
  m.y_px = y;
  m.width_px = width > 0 ? static_cast<std::uint32_t>(width) : 0;
  m.height_px = height > 0 ? static_cast<std::uint32_t>(height) : 0;
  m.scale_factor = 1.0;
  return m;
}

// XCB rather than Xlib for the window search: XCB hands each request's error back with its reply,
// where Xlib would send it to the one process-wide error handler (another library's, or the
// default one that ends the process).
struct XcbFree {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using XcbReply = std::unique_ptr<T, XcbFree>;

struct XcbDisconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// Frames of a window manager sit between the root and the client windows, one level deep.
constexpr int kSearchDepth = 3;

struct Found {
  std::uint32_t window = 0;
  std::uint64_t area = 0;
};

// Reads one 32-bit CARDINAL of the pid property. A missing property, another format or fewer than
// 4 bytes counts as not stamped. Only the low 32 bits of pid are compared.
bool stamped_with(xcb_connection_t* c, xcb_window_t window, xcb_atom_t pid_atom, pid_t pid) {
  XcbReply<xcb_get_property_reply_t> property(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, pid_atom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 4)
    return false;
  std::uint32_t value = 0;
  std::memcpy(&value, xcb_get_property_value(property.get()), sizeof value);
  return value == static_cast<std::uint32_t>(pid);
}

void search(xcb_connection_t* c, xcb_window_t parent, xcb_atom_t pid_atom, pid_t pid, int depth,
            Found& best) {
  XcbReply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
  if (!tree) return;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) {
    const xcb_window_t window = children[i];
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    // Unmapped and override-redirect windows are skipped together with everything below them.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->override_redirect)
      continue;
    // A stamped window is a candidate, and its children are not searched. The first candidate is
    // taken even with area 0 (no geometry reply); later ones replace it only when strictly larger,
    // so ties keep the earlier window.
    if (stamped_with(c, window, pid_atom, pid)) {
      XcbReply<xcb_get_geometry_reply_t> geometry(
          xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
      const std::uint64_t area = geometry ? std::uint64_t(geometry->width) * geometry->height : 0;
      if (best.window == 0 || area > best.area) best = {window, area};
    } else if (depth + 1 < kSearchDepth) {
      // Depth 0 is the root's children; with kSearchDepth 3 the search reaches their grandchildren
      // (depth 2) and goes no deeper.
      search(c, window, pid_atom, pid, depth + 1, best);
    }
  }
}

}  // namespace

std::optional<std::uint32_t> window_of_process(pid_t pid) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name || pid <= 0) return std::nullopt;
  std::unique_ptr<xcb_connection_t, XcbDisconnect> connection(xcb_connect(nullptr, nullptr));
  xcb_connection_t* c = connection.get();
  if (xcb_connection_has_error(c)) return std::nullopt;
  constexpr std::string_view kPidAtom = "_NET_WM_PID";
  // Interning with only_if_exists set yields NONE when no client has ever created the atom, and
  // then no window can carry it.
  XcbReply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, kPidAtom.size(), kPidAtom.data()), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return std::nullopt;
  Found best;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
    search(c, it.data->root, atom->atom, pid, 0, best);
  if (best.window == 0) return std::nullopt;
  return best.window;
}

void Screen::Closer::operator()(_XDisplay* display) const { XCloseDisplay(display); }

Screen::Screen() = default;
Screen::~Screen() = default;

_XDisplay* Screen::display() {
  if (display_) return display_.get();
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  // A failed open leaves display_ null, so the next call tries the whole round of attempts again.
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
  // XRRGetMonitors needs RandR 1.5; older servers fall through to the whole-screen fallback below.
  if (XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsFree> infos(XRRGetMonitors(dpy, root, True, &count));
    for (int i = 0; infos && i < count; ++i) {
      const XRRMonitorInfo& info = infos.get()[i];
      Monitor m = make_monitor(info.x, info.y, info.width, info.height);
      // The primary monitor goes to the front so callers can take monitors[0]; the others keep the
      // server's order.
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
