/*
 * Starts the browser as a child process with posix_spawn and owns its lifetime. spawn moves the
 * requested descriptors so each lands at its fixed child number, reads standard input from
 * /dev/null, sends output and errors to one file, closes every descriptor above the highest
 * target, resets the signal state and puts the child in a new process group. ChildProcess then
 * tracks the pid. try_reap polls without blocking, and stop_within waits out a grace period and
 * then kills the group. Destruction and move-assignment call stop_within with no grace.
 * make_socket_pair supplies the stream pair whose one end goes to the child.
 */
#include "framework/backends/chromium_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

extern char** environ;

namespace fw::chromium {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Destroys the file-action list on every return path of spawn, the early error returns included;
// SpawnAttr does the same for the attributes.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

// SOCK_CLOEXEC keeps both ends out of any other program this process starts. The child's end
// reaches it only through spawn's dup2 actions, whose results lack that flag.
Result<std::pair<UniqueFd, UniqueFd>> make_socket_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return make_error("cannot create the browser's pipe: " + errno_text(errno));
  return std::pair<UniqueFd, UniqueFd>(UniqueFd(fds[0]), UniqueFd(fds[1]));
}

Result<ChildProcess> ChildProcess::spawn(const SpawnRequest& request) {
  if (request.argv.empty()) return make_error("no program to start");

  // Starting from standard error keeps the moved copies, and the closing range, above descriptors
  // 0 to 2 even when no descriptor is requested.
  int highest_target = STDERR_FILENO;
  for (const auto& [target, source] : request.fds)
    highest_target = std::max(highest_target, target);
  // dup2 onto a descriptor that already has the number keeps its close-on-exec flag, and a
  // source numbered like a later target would be overwritten first: move sources out of the way.
  std::vector<UniqueFd> sources;
  for (const auto& mapping : request.fds) {
    // F_DUPFD_CLOEXEC takes the lowest free number at or above highest_target + 1, so with targets
    // 3 and 4 every copy lands at 5 or higher and no dup2 can clobber a source. The copies belong
    // to `sources`: the parent closes them when spawn returns, and they close in the child at
    // exec.
    const int moved = ::fcntl(mapping.second, F_DUPFD_CLOEXEC, highest_target + 1);
    if (moved < 0) return make_error("cannot pass a descriptor to the child: " + errno_text(errno));
    sources.emplace_back(moved);
  }

  FileActions fa;
  // The child opens the file with mode 0600 and truncates it, so each start overwrites the last
  // output. Standard error is then duplicated from standard output, so both share one offset.
  const std::string output = request.output.empty() ? "/dev/null" : request.output.string();
  posix_spawn_file_actions_addopen(&fa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa.actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa.actions, STDOUT_FILENO, STDERR_FILENO);
  // sources[i] belongs to request.fds[i], since both vectors were filled in the same order.
  for (std::size_t i = 0; i < request.fds.size(); ++i)
    posix_spawn_file_actions_adddup2(&fa.actions, sources[i].get(), request.fds[i].first);
  // Descriptors opened elsewhere in the process without close-on-exec (listening sockets, say)
  // must not live on in the browser.
  posix_spawn_file_actions_addclosefrom_np(&fa.actions, highest_target + 1);

  // The child starts with an empty signal mask, and every signal that can be changed is reset to
  // its default action; SIGKILL and SIGSTOP cannot be changed, so they are removed from the set.
  // Process group 0 makes the child the leader of a new group whose id is its pid, which
  // kill(-pid) in stop_within relies on.
  SpawnAttr sa;
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  posix_spawnattr_setsigdefault(&sa.attr, &defaults);
  posix_spawnattr_setpgroup(&sa.attr, 0);
  posix_spawnattr_setflags(&sa.attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  // posix_spawn wants a null-terminated char* array. These pointers refer into request.argv's
  // strings, which outlive the call.
  std::vector<char*> argv;
  argv.reserve(request.argv.size() + 1);
  for (const auto& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn reports failure through its return value, hence errno_text(err). argv[0] is taken
  // as a path without any PATH search, and the child inherits this process's environ.
  const int err = ::posix_spawn(&pid, argv[0], &fa.actions, &sa.attr, argv.data(), environ);
  if (err != 0) return make_error("cannot start " + request.argv.front() + ": " + errno_text(err));
  return ChildProcess(pid);
}

// Any current child is killed and reaped before the other's pid is taken over, so a process that
// is assigned over never stays running or unreaped. The moved-from object keeps pid -1, so its
// destructor does nothing.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop_within(std::chrono::milliseconds(0));
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
  }
  return *this;
}

// WNOHANG makes waitpid return 0 while the child still runs. After any other result pid_ becomes
// -1, so later calls return true at once and the pid is never waited on twice.
bool ChildProcess::try_reap() {
  if (pid_ < 0) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return false;
  if (r == pid_) status_ = status;
  // Anything else (ECHILD: someone reaped it for us) also means it is gone.
  pid_ = -1;
  return true;
}

// try_reap is polled every 10 ms until the deadline; a zero grace still makes one non-blocking
// check before the kill. After SIGKILL, the blocking waitpid is retried across EINTR so that the
// child is reaped before this returns.
void ChildProcess::stop_within(std::chrono::milliseconds grace) {
  if (pid_ < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!try_reap()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);  // in case the group could not be set up
      int status = 0;
      pid_t r;
      do r = ::waitpid(pid_, &status, 0);
      while (r < 0 && errno == EINTR);
      if (r == pid_) status_ = status;
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace fw::chromium
