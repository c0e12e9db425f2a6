/*
 * Tests the X11 window backend against a private Xvfb server with no window manager.
 * PrivateXServer starts Xvfb on a free display number, points DISPLAY at it and stops it when
 * destroyed. make_window creates mapped top-level windows stamped with a _NET_WM_PID value. The
 * tests check that unmanaged_windows_of lists only the mapped windows carrying a given process id,
 * that move_window moves them and does not fail on a destroyed window, and that an unreachable
 * display is reported as an error.
 */
#include "framework/backends/x11_windows.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

// Xlib's macros (Status, None, Bool) clash with ordinary names: it goes last.
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on
#undef Status

extern char** environ;

namespace {

// A private X server without a window manager, as the app meets it under Xvfb.
class PrivateXServer {
 public:
  PrivateXServer() {
    // Tries displays 70 to 89 and skips any whose socket file already exists, since a server
    // already owns that number. The loop stops at the first number that answers, because pid_ is
    // then no longer negative.
    for (int number = 70; number < 90 && pid_ < 0; ++number) {
      const std::string display = ":" + std::to_string(number);
      if (::access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0) continue;
      const char* argv[] = {"Xvfb",       display.c_str(), "-screen", "0",
                            "800x600x24", "-nolisten",     "tcp",     nullptr};
      pid_t pid = -1;
      // If Xvfb cannot be spawned, pid_ stays -1, so running() is false and the tests skip.
      if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return;
      ::setenv("DISPLAY", display.c_str(), 1);
      // Polls up to 100 times at 50 ms, about five seconds. If no connection succeeds, that Xvfb
      // is killed and reaped, and the next number is tried.
      for (int i = 0; i < 100; ++i) {
        if (Display* probe = XOpenDisplay(nullptr)) {
          XCloseDisplay(probe);
          pid_ = pid;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  ~PrivateXServer() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool running() const { return pid_ >= 0; }

 private:
  pid_t pid_ = -1;
};

// Lets unique_ptr close the test's connection on every exit, including a failed ASSERT.
struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// A mapped top-level window claiming to belong to `pid`.
::Window make_window(Display* dpy, long pid, int x, int y, unsigned w, unsigned h) {
  const ::Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, 0, 0);
  const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
  XChangeProperty(dpy, window, pid_atom, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XMapWindow(dpy, window);
  // Flushes the requests so the window exists and is mapped before another connection looks for
  // it.
  XSync(dpy, False);
  return window;
}

TEST(X11Windows, ListsOnlyTheMappedWindowsOfTheProcessAndMovesThem) {
  PrivateXServer server;
  if (!server.running()) GTEST_SKIP() << "Xvfb is not installed";
  std::unique_ptr<Display, DisplayCloser> dpy(XOpenDisplay(nullptr));
  ASSERT_TRUE(dpy);

  const long ours = 4242;
  const ::Window main = make_window(dpy.get(), ours, 10, 10, 320, 200);
  make_window(dpy.get(), ours + 1, 0, 0, 100, 100);  // another process's
  const ::Window hidden = make_window(dpy.get(), ours, 0, 0, 50, 50);
  // make_window always maps, so this gives a window of the same process that is not shown and must
  // be left out.
  XUnmapWindow(dpy.get(), hidden);
  XSync(dpy.get(), False);

  auto found = fw::x11::unmanaged_windows_of(ours);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().id, main);
  EXPECT_EQ(found->front().x, 10);
  EXPECT_EQ(found->front().y, 10);
  EXPECT_EQ(found->front().width, 320u);
  EXPECT_EQ(found->front().height, 200u);

  ASSERT_TRUE(fw::x11::move_window(main, 170, 96).ok());
  found = fw::x11::unmanaged_windows_of(ours);
  ASSERT_TRUE(found.ok() && found->size() == 1u);
  EXPECT_EQ(found->front().x, 170);
  EXPECT_EQ(found->front().y, 96);

  // A window that is gone by the time it is moved must not end the process.
  XDestroyWindow(dpy.get(), main);
  XSync(dpy.get(), False);
  // The window was destroyed and synced away, yet move_window must still report success.
  EXPECT_TRUE(fw::x11::move_window(main, 1, 1).ok());
  EXPECT_TRUE(fw::x11::unmanaged_windows_of(ours)->empty());
}

TEST(X11Windows, NoDisplayIsAnError) {
  const char* saved = std::getenv("DISPLAY");
  // The value is copied before setenv, which may replace the string getenv pointed to. It is
  // restored afterwards so later tests see the original DISPLAY.
  const std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("DISPLAY", ":999", 1);
  // The test relies on no server listening at :999.
  EXPECT_FALSE(fw::x11::unmanaged_windows_of(1).ok());
  if (keep)
    ::setenv("DISPLAY", keep->c_str(), 1);
  else
    ::unsetenv("DISPLAY");
}

}  // namespace
