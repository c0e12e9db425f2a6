#include "process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <stop_token>
#include <utility>

extern char** environ;

namespace fw::process {
namespace {

// How long one wait for output lasts before the child's state is looked at again; only matters
// when a descendant keeps a pipe open after the child itself has ended.
constexpr int kPollMillis = 100;

std::string errno_text(int err) { return std::strerror(err); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(errno_text(errno));
  Pipe pipe{Fd(fds[0]), Fd(fds[1])};
  // Only our end is non-blocking: the child writes with ordinary blocking semantics.
  const int flags = ::fcntl(pipe.read.get(), F_GETFL);
  if (flags < 0 || ::fcntl(pipe.read.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return make_error(errno_text(errno));
  return pipe;
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

enum class ReadResult { Data, Again, End, Failed };

}  // namespace

bool ExitStatus::success() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(wait_status)) return WTERMSIG(wait_status);
  return std::nullopt;
}

struct Child::State {
  pid_t pid = -1;
  PipeOptions options;
  Fd out;
  Fd err;
  std::string out_buf;
  std::size_t out_pos = 0;
  bool collect_out = true;         // false once nobody reads lines any more
  std::string err_head;            // the beginning of standard error, once its middle is being cut
  std::string err_buf;             // everything else collected so far
  std::uint64_t err_left_out = 0;  // bytes cut between the two
  std::optional<ExitStatus> status;
  int wait_errno = 0;
  bool timed_out = false;

  // A stop may come from any thread. The child is reaped only under this lock, and a stop kills
  // only a child not reaped yet, so its signal never reaches a process that took over the pid.
  struct KillOnStop {
    State* state;
    void operator()() const noexcept { state->kill_for_stop(); }
  };
  std::mutex reap_mutex;
  std::optional<std::stop_callback<KillOnStop>> on_stop;

  ~State() {
    on_stop.reset();  // waits for a stop being handled right now
    if (pid > 0 && !status && wait_errno == 0) {
      ::kill(pid, SIGKILL);
      int raw = 0;
      while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
      }
    }
  }

  void kill_for_stop() {
    std::lock_guard lock(reap_mutex);
    if (!status && wait_errno == 0) ::kill(pid, SIGKILL);
  }

  std::string chunk;

  ReadResult read_some(Fd& fd, std::string& into, bool keep) {
    chunk.resize(options.read_chunk);
    for (;;) {
      const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
      if (n > 0) {
        if (keep) into.append(chunk.data(), static_cast<std::size_t>(n));
        return ReadResult::Data;
      }
      if (n == 0) {
        fd.reset();
        return ReadResult::End;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::Again;
      return ReadResult::Failed;
    }
  }

  void trim_err() {
    const bool head_taken = err_left_out > 0;
    const std::size_t head = head_taken ? 0 : options.err_head;
    // Cutting only when twice the tail has piled up keeps the copying rare.
    if (err_buf.size() <= head + 2 * options.err_tail) return;
    if (!head_taken) {
      err_head = err_buf.substr(0, head);
      err_buf.erase(0, head);
    }
    const std::size_t cut = err_buf.size() - options.err_tail;
    err_buf.erase(0, cut);
    err_left_out += cut;
  }

  void read_err() {
    if (!err) return;
    if (read_some(err, err_buf, true) == ReadResult::Failed) err.reset();
    trim_err();
  }

  // Reads what the pipes hold, waiting up to `timeout_ms` for anything to arrive. Returns the
  // errno of a failed read of standard output, else 0.
  int pump(int timeout_ms) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out) fds[count++] = pollfd{out.get(), POLLIN, 0};
    if (err) fds[count++] = pollfd{err.get(), POLLIN, 0};
    if (count == 0) return 0;
    const int ready = ::poll(fds, count, timeout_ms);
    if (ready <= 0) return 0;  // a timeout, or EINTR: the caller loops anyway
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (out && fds[i].fd == out.get()) {
        if (read_some(out, out_buf, collect_out) == ReadResult::Failed) {
          const int e = errno;
          out.reset();
          return e;
        }
      } else if (err && fds[i].fd == err.get()) {
        read_err();
      }
    }
    return 0;
  }

  // Takes everything the pipes still hold without waiting, then closes them: used once the child
  // has ended, when whatever is still to come can only be from a descendant.
  void drain_and_close() {
    while (out) {
      const auto r = read_some(out, out_buf, collect_out);
      if (r != ReadResult::Data) break;
    }
    out.reset();
    while (err) {
      const auto r = read_some(err, err_buf, true);
      trim_err();
      if (r != ReadResult::Data) break;
    }
    err.reset();
  }

  // Non-blocking unless `block`; true once the child's end is known (or cannot be).
  bool reap(bool block) {
    if (status || wait_errno != 0) return true;
    for (;;) {
      if (block) {
        // Waits for the end without reaping: until the reap below the pid stays the child's.
        siginfo_t info{};
        if (::waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0) {
          if (errno == EINTR) continue;
          std::lock_guard lock(reap_mutex);
          wait_errno = errno;
          return true;
        }
      }
      std::lock_guard lock(reap_mutex);
      int raw = 0;
      const pid_t r = ::waitpid(pid, &raw, WNOHANG);
      if (r == pid) {
        status = ExitStatus{raw};
        return true;
      }
      if (r == 0) {
        if (block) continue;
        return false;
      }
      if (errno == EINTR) continue;
      wait_errno = errno;
      return true;
    }
  }

  Result<ExitStatus> wait(bool keep_out,
                          std::optional<std::chrono::steady_clock::time_point> deadline = {}) {
    if (!keep_out) {
      collect_out = false;
      out_buf.clear();
      out_pos = 0;
    }
    while (!reap(false)) {
      int wait_ms = kPollMillis;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          ::kill(pid, SIGKILL);
          timed_out = true;
          reap(true);
          break;
        }
        if (left.count() < wait_ms) wait_ms = static_cast<int>(left.count());
      }
      if (!out && !err) {
        if (!deadline) {
          reap(true);
          break;
        }
        ::poll(nullptr, 0, wait_ms);  // the child closed both pipes but runs on
        continue;
      }
      pump(wait_ms);
    }
    drain_and_close();
    if (wait_errno != 0) return make_error(errno_text(wait_errno));
    return *status;
  }
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&& other) noexcept = default;
Child& Child::operator=(Child&& other) noexcept = default;
Child::~Child() = default;

Result<Child> Child::spawn(const Command& command, PipeOptions options) {
  if (options.read_chunk == 0) options.read_chunk = 8192;
  auto out = make_pipe();
  if (!out) return std::move(out).take_error();
  auto err = make_pipe();
  if (!err) return std::move(err).take_error();

  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.actions, out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa.actions, err->write.get(), STDERR_FILENO);
  // Each passed descriptor is first copied above every number the child is to receive, so that no
  // placement overwrites one still to be placed; the placement clears close-on-exec.
  const int first_unpassed = STDERR_FILENO + 1 + static_cast<int>(command.pass_fds.size());
  std::vector<Fd> passed;
  passed.reserve(command.pass_fds.size());
  for (std::size_t i = 0; i < command.pass_fds.size(); ++i) {
    const int copy = ::fcntl(command.pass_fds[i], F_DUPFD_CLOEXEC, first_unpassed);
    if (copy < 0) return make_error(errno_text(errno));
    passed.emplace_back(copy);
    posix_spawn_file_actions_adddup2(&fa.actions, copy, STDERR_FILENO + 1 + static_cast<int>(i));
  }

  SpawnAttr sa;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
  // Descriptors another thread opened without close-on-exec must not live on in the child.
  posix_spawn_file_actions_addclosefrom_np(&fa.actions, first_unpassed);
#endif
  // The child starts with no blocked signals and default handlers, whatever this thread has.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  posix_spawnattr_setsigdefault(&sa.attr, &defaults);
  posix_spawnattr_setflags(&sa.attr, flags);

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc =
      ::posix_spawnp(&pid, command.program.c_str(), &fa.actions, &sa.attr, argv.data(), environ);
  if (rc != 0) return make_error(errno_text(rc));

  auto state = std::make_unique<State>();
  state->pid = pid;
  state->options = options;
  state->out = std::move(out->read);
  state->err = std::move(err->read);
  state->on_stop.emplace(command.stop, State::KillOnStop{state.get()});
  return Child(std::move(state));
}

pid_t Child::pid() const { return state_->pid; }

Result<std::optional<std::string>> Child::next_line() {
  State& s = *state_;
  for (;;) {
    const auto nl = s.out_buf.find('\n', s.out_pos);
    if (nl != std::string::npos) {
      std::string line = s.out_buf.substr(s.out_pos, nl - s.out_pos);
      s.out_pos = nl + 1;
      if (s.out_pos >= s.out_buf.size() || s.out_pos > 64 * 1024) {
        s.out_buf.erase(0, s.out_pos);
        s.out_pos = 0;
      }
      return std::optional<std::string>(std::move(line));
    }
    const std::size_t pending = s.out_buf.size() - s.out_pos;
    if (!s.out || pending >= s.options.max_line) {
      if (pending == 0) return std::optional<std::string>();
      std::string line = s.out_buf.substr(s.out_pos);
      s.out_buf.clear();
      s.out_pos = 0;
      return std::optional<std::string>(std::move(line));
    }
    if (const int e = s.pump(kPollMillis); e != 0) return make_error(errno_text(e));
    if (s.out && s.reap(false)) s.drain_and_close();
  }
}

Result<ExitStatus> Child::wait() { return state_->wait(false); }

std::string Child::err_text() const {
  const State& s = *state_;
  std::string_view head = s.err_head;
  std::string_view tail = s.err_buf;
  std::uint64_t left_out = s.err_left_out;
  if (left_out == 0) {
    if (tail.size() <= s.options.err_head + s.options.err_tail) return std::string(tail);
    head = tail.substr(0, s.options.err_head);
    tail.remove_prefix(head.size());
  }
  if (tail.size() > s.options.err_tail) {
    left_out += tail.size() - s.options.err_tail;
    tail.remove_prefix(tail.size() - s.options.err_tail);
  }
  // Whole lines on both sides of the cut.
  if (const auto end = head.rfind('\n'); end != std::string_view::npos) {
    left_out += head.size() - (end + 1);
    head = head.substr(0, end + 1);
  }
  if (const auto nl = tail.find('\n'); nl != std::string_view::npos && nl + 1 < tail.size()) {
    left_out += nl + 1;
    tail.remove_prefix(nl + 1);
  }
  std::string text(head);
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += "[... " + std::to_string(left_out) + " bytes left out ...]\n";
  text += tail;
  return text;
}

Result<Output> run(const Command& command, std::optional<std::chrono::milliseconds> time_limit) {
  PipeOptions options;
  options.err_tail = std::numeric_limits<std::size_t>::max() / 4;  // all of it
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (time_limit) deadline = std::chrono::steady_clock::now() + *time_limit;
  auto child = Child::spawn(command, options);
  if (!child) return std::move(child).take_error();
  auto status = child->state_->wait(true, deadline);
  if (!status) return std::move(status).take_error();
  Output output;
  output.status = *status;
  output.timed_out = child->state_->timed_out;
  output.out = std::move(child->state_->out_buf);
  output.err = child->err_text();
  return output;
}

Status spawn_detached(const Command& command) {
  std::vector<std::string> strings = {command.program};
  strings.insert(strings.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Blocking at both ends: the read below waits until the program has been executed or not.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(errno_text(errno));
  Pipe pipe{Fd(fds[0]), Fd(fds[1])};
  const pid_t child = ::fork();
  if (child < 0) return make_error(errno_text(errno));
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execvp(argv[0], argv.data());
    const int error = errno;
    [[maybe_unused]] const auto written = ::write(pipe.write.get(), &error, sizeof error);
    ::_exit(127);
  }
  pipe.write.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got = 0;
  do got = ::read(pipe.read.get(), &error, sizeof error);
  while (got < 0 && errno == EINTR);
  if (got == sizeof error) return make_error(errno_text(error));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return make_error("cannot start a process");
  return {};
}

}  // namespace fw::process
