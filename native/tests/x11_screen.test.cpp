#include "framework/backends/x11_screen.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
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

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// DISPLAY as it was before a test changed it.
class SavedDisplay {
 public:
  SavedDisplay() {
    if (const char* value = std::getenv("DISPLAY")) saved_ = value;
  }
  ~SavedDisplay() {
    if (saved_)
      ::setenv("DISPLAY", saved_->c_str(), 1);
    else
      ::unsetenv("DISPLAY");
  }

 private:
  std::optional<std::string> saved_;
};

// A private 800 x 600 X server without a window manager, as the app meets it under Xvfb, named by
// DISPLAY while it lives. One client connects once it is up; with `keep_client` that connection
// stays open, else it is closed, and a server resets when its last client leaves.
class PrivateXServer {
 public:
  explicit PrivateXServer(bool keep_client) {
    // Xvfb picks a free display itself and writes its number to the pipe, so tests running side
    // by side never share a server.
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string write_end = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",      "-displayfd", write_end.c_str(),
                          "-screen",   "0",          "800x600x24",
                          "-nolisten", "tcp",        nullptr};
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ);
    ::close(fds[1]);
    std::string number;
    if (spawned == 0) {
      pollfd ready{fds[0], POLLIN, 0};
      char c = 0;
      while (::poll(&ready, 1, 10'000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    }
    ::close(fds[0]);
    if (spawned != 0) return;
    pid_ = pid;
    if (number.empty()) return;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    client_.reset(XOpenDisplay(nullptr));
    if (!keep_client) client_.reset();
    up_ = true;
  }
  ~PrivateXServer() {
    client_.reset();
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool running() const { return up_; }
  Display* client() const { return client_.get(); }

 private:
  SavedDisplay saved_;
  pid_t pid_ = -1;
  bool up_ = false;
  DisplayPtr client_;
};

// A mapped top-level window claiming to belong to `pid`.
::Window make_window(Display* dpy, long pid, int x, int y, unsigned w, unsigned h) {
  const ::Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, 0, 0);
  const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
  XChangeProperty(dpy, window, pid_atom, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XMapWindow(dpy, window);
  XSync(dpy, False);
  return window;
}

TEST(X11Screen, ListsOnlyTheMappedWindowsOfTheProcessAndMovesThem) {
  PrivateXServer server(true);
  if (!server.running()) GTEST_SKIP() << "Xvfb is not installed";
  Display* dpy = server.client();
  ASSERT_TRUE(dpy);

  const long ours = 4242;
  const ::Window main = make_window(dpy, ours, 10, 10, 320, 200);
  make_window(dpy, ours + 1, 0, 0, 100, 100);  // another process's
  const ::Window hidden = make_window(dpy, ours, 0, 0, 50, 50);
  XUnmapWindow(dpy, hidden);
  XSync(dpy, False);

  fw::x11::Screen screen;
  auto found = screen.unmanaged_windows_of(ours);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().id, main);
  EXPECT_EQ(found->front().x, 10);
  EXPECT_EQ(found->front().y, 10);
  EXPECT_EQ(found->front().width, 320u);
  EXPECT_EQ(found->front().height, 200u);

  ASSERT_TRUE(screen.move_window(main, 170, 96).ok());
  found = screen.unmanaged_windows_of(ours);
  ASSERT_TRUE(found.ok() && found->size() == 1u);
  EXPECT_EQ(found->front().x, 170);
  EXPECT_EQ(found->front().y, 96);

  // A window that is gone by the time it is moved must not end the process.
  XDestroyWindow(dpy, main);
  XSync(dpy, False);
  EXPECT_TRUE(screen.move_window(main, 1, 1).ok());
  EXPECT_TRUE(screen.unmanaged_windows_of(ours)->empty());
}

// The app asks for the monitors right after another short-lived client left, which makes a fresh
// X server reset and refuse connections for a moment; the answer must still be the real screen.
TEST(X11Screen, FindsTheMonitorRightAfterTheServerReset) {
  PrivateXServer server(false);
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

TEST(X11Screen, WithoutADisplayThereAreNoMonitorsAndNoWindows) {
  SavedDisplay saved;
  ::unsetenv("DISPLAY");
  fw::x11::Screen screen;
  EXPECT_TRUE(screen.monitors().empty());
  EXPECT_FALSE(screen.unmanaged_windows_of(1).ok());
  EXPECT_FALSE(screen.move_window(1, 0, 0).ok());
}

}  // namespace
