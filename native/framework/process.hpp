#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "result.hpp"

// Child processes started from an argument vector (never through a shell), with standard input on
// the null device and standard output and error on pipes that are drained together, so a child
// never stalls on a full pipe whichever of the two it writes.
namespace fw::process {

struct Command {
  std::string program;            // a path, or a bare name looked up on the search path
  std::vector<std::string> args;  // handed to the program as they are
  // Open descriptors of ours that the child gets as its descriptors 3, 4, ... in this order, so
  // that it reads a file we opened and checked ("/dev/fd/3") instead of opening a path itself.
  // No other descriptor of ours reaches the child.
  std::vector<int> pass_fds = {};
  // Once a stop is requested the child is killed (at once when it already was), so work that
  // must not outlive its owner ends with it.
  std::stop_token stop = {};
};

struct ExitStatus {
  int wait_status = 0;  // as waitpid reports it

  bool success() const;
  // The exit code, or nothing when a signal ended the child.
  std::optional<int> code() const;
  std::optional<int> signal() const;
};

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timed_out = false;  // killed at the time limit; `status` then tells of the kill
};

// Runs `command` to its end and collects both outputs whole. The error is the system's text for a
// start that failed ("No such file or directory") or a wait that failed. With a time limit, a
// child still running when it passes is killed (what it wrote so far is kept).
Result<Output> run(const Command& command,
                   std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

struct PipeOptions {
  std::size_t read_chunk = 8192;  // bytes taken from standard output per read
  // How much of standard error is kept: its beginning (where a program names what it could not
  // open or understand) and its end (where it says how it ended).
  std::size_t err_head = 16 * 1024;
  std::size_t err_tail = 64 * 1024;
  std::size_t max_line = 1024 * 1024;  // a longer run without a line feed is handed out as a line
};

// A running child whose standard output is read line by line while its standard error is
// collected alongside. Killed and reaped when dropped while still running.
class Child {
 public:
  // The error is the system's text for a failed start.
  static Result<Child> spawn(const Command& command, PipeOptions options = {});

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const;
  // The next line of standard output without its line feed; nothing once the output has ended,
  // or once the child has exited and what it left in the pipe is read (a descendant holding the
  // pipe open does not keep the reader waiting). The error is the system's text of a failed read;
  // the output then counts as ended.
  Result<std::optional<std::string>> next_line();
  // Waits for the child to end; standard output not read by then is discarded. The error is the
  // system's text of a failed wait.
  Result<ExitStatus> wait();
  // What the child wrote to standard error so far. When it is longer than `err_head` and
  // `err_tail` together, the middle is cut at line ends: at most `err_head` bytes from the
  // beginning up to a line end, the line "[... N bytes left out ...]", then at most `err_tail`
  // bytes from the end, starting at a line.
  std::string err_text() const;

 private:
  friend Result<Output> run(const Command& command,
                            std::optional<std::chrono::milliseconds> time_limit);
  struct State;
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Starts `command` in a session of its own, not as our child, so that it may outlive us and is
// never left a zombie (a restarted application, a browser the opener starts). Returns once the
// program has been executed; the error is the system's text for a start that failed.
Status spawn_detached(const Command& command);

}  // namespace fw::process
