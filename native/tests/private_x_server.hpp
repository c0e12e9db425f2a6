#pragma once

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

// Xlib's macros (Status, None, Bool) clash with ordinary names: include this header last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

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

// A connection to the display named by DISPLAY. Right after its last client left, a server resets
// and refuses connections for a moment, so a refused attempt is tried again (at most a few seconds).
inline DisplayPtr open_display() {
  DisplayPtr display;
  for (int attempt = 0; attempt < 100 && !display; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    display.reset(XOpenDisplay(nullptr));
  }
  return display;
}

