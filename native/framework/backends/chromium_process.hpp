#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/result.hpp"
#include "framework/unique_fd.hpp"

namespace fw::chromium {

// A connected, close-on-exec pair of stream sockets.
Result<std::pair<UniqueFd, UniqueFd>> make_socket_pair();

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is the program's path; no shell is involved
  // Descriptors the child gets at fixed numbers (child number, our descriptor). Every other
  // descriptor above standard error is closed in the child.
  std::vector<std::pair<int, int>> fds;
  std::filesystem::path output;  // the child's standard output and error; empty: discarded
};

// A child process in a process group of its own (its helpers included), so that stopping it
// reaches all of them and a terminal's Ctrl+C reaches only us. Killed and reaped on destruction.
class ChildProcess {
 public:
  static Result<ChildProcess> spawn(const SpawnRequest& request);

  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop_within(std::chrono::milliseconds(0)); }

  pid_t pid() const { return pid_; }
  // Reaps the child if it has ended, without blocking; true once it is gone.
  bool try_reap();
  // Gives the child `grace` to end by itself, then kills its process group; always reaps.
  void stop_within(std::chrono::milliseconds grace);
  // The wait status once reaped.
  std::optional<int> wait_status() const { return status_; }

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace fw::chromium
