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
#include <X11/Xlib.h>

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

// A private 800 x 600 X server, as the app meets it under Xvfb, named by DISPLAY while it lives.
// One client connects once it is up and leaves again: a server resets when its last client leaves.
class PrivateXServer {
 public:
  PrivateXServer() {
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
    up_ = DisplayPtr(XOpenDisplay(nullptr)) != nullptr;
  }
  ~PrivateXServer() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool running() const { return up_; }

 private:
  SavedDisplay saved_;
  pid_t pid_ = -1;
  bool up_ = false;
};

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

TEST(X11Screen, WithoutADisplayThereAreNoMonitors) {
  SavedDisplay saved;
  ::unsetenv("DISPLAY");
  fw::x11::Screen screen;
  EXPECT_TRUE(screen.monitors().empty());
}

}  // namespace
