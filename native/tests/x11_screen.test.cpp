#include "framework/backends/x11_screen.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>

// Brings Xlib, whose macros clash with ordinary names: it goes last.
#include "private_x_server.hpp"

namespace {

// The app asks for the monitors right after another short-lived client left, which makes a fresh
// X server reset and refuse connections for a moment; the answer must still be the real screen.
TEST(X11Screen, FindsTheMonitorRightAfterTheServerReset) {
  PrivateXServer server;
  if (!server.running()) GTEST_SKIP() << "Xvfb is not installed";
  for (int round = 0; round < 20; ++round) {
    {
      DisplayPtr passing(XOpenDisplay(nullptr));  // the last client to leave
    }
    fw::x11::Screen screen;
    const auto monitors = screen.monitors();
    ASSERT_EQ(monitors.size(), 1u) << "round " << round;
    EXPECT_EQ(monitors[0].width_px, 800u);
    EXPECT_EQ(monitors[0].height_px, 600u);
    EXPECT_EQ(monitors[0].x_px, 0);
    EXPECT_EQ(monitors[0].y_px, 0);
    // Asked again, the same connection answers: leaving and coming back could meet a reset.
    EXPECT_EQ(screen.monitors().size(), 1u) << "round " << round;
  }
}

// A top-level window stamped with `pid`, as a browser stamps its windows.
::Window stamped_window(Display* display, long pid, int width, int height, bool mapped) {
  const ::Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  XChangeProperty(display, window, pid_atom, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  if (mapped) XMapWindow(display, window);
  return window;
}

// The dialogs are made transient for the browser's window, found by the process id it stamps on
// it: its small hidden windows and other processes' windows must not be taken instead.
TEST(X11WindowOfProcess, FindsTheLargestShownWindowOfTheProcess) {
  PrivateXServer server;
  if (!server.running()) GTEST_SKIP() << "Xvfb is not installed";
  const DisplayPtr display = open_display();
  ASSERT_TRUE(display);
  const long ours = ::getpid();
  EXPECT_FALSE(fw::x11::window_of_process(ours));

  stamped_window(display.get(), ours, 10, 10, true);
  const ::Window app = stamped_window(display.get(), ours, 400, 300, true);
  stamped_window(display.get(), ours, 800, 600, false);     // never shown
  stamped_window(display.get(), ours + 1, 800, 600, true);  // another process
  XSync(display.get(), False);
  EXPECT_EQ(fw::x11::window_of_process(ours), std::optional<std::uint32_t>(app));
}

TEST(X11Screen, WithoutADisplayThereAreNoMonitors) {
  SavedDisplay saved;
  ::unsetenv("DISPLAY");
  fw::x11::Screen screen;
  EXPECT_TRUE(screen.monitors().empty());
}

}  // namespace
