#include "framework/backends/x11_windows.hpp"

#include <memory>
#include <optional>

// Xlib defines macros (Status, Bool, None, ...) that clash with ordinary names: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Our own Status is meant below; Xlib's calls return plain ints.
#undef Status

namespace fw::x11 {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreer {
  void operator()(void* data) const {
    if (data) XFree(data);
  }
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

Result<DisplayPtr> open_display() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return make_error("cannot open the X display");
  return display;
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

Result<std::vector<TopLevel>> unmanaged_windows_of(pid_t pid) {
  auto display = open_display();
  if (!display.ok()) return std::move(display).take_error();
  Display* dpy = display.value().get();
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

Status move_window(std::uint64_t id, std::int32_t x, std::int32_t y) {
  auto display = open_display();
  if (!display.ok()) return std::move(display).take_error();
  Display* dpy = display.value().get();
  IgnoredErrors ignored;
  XMoveWindow(dpy, static_cast<::Window>(id), x, y);
  XSync(dpy, False);
  return {};
}

}  // namespace fw::x11
