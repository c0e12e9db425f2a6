#include "process_plugin.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "framework/log.hpp"
#include "framework/plugins/stub_plugin.hpp"

namespace fw::plugins {
namespace {

constexpr const char* kTarget = "fw::process";

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Starts `program` in a session of its own, not as our child, so that it outlives us and is
// never left a zombie; returns once it has been executed (or failed to be).
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> strings = {program.string()};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return make_error(std::strerror(errno));
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) return make_error(std::strerror(errno));
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(argv[0], argv.data());
    const int error = errno;
    [[maybe_unused]] const auto written = ::write(write_end.get(), &error, sizeof error);
    ::_exit(127);
  }
  write_end.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got = 0;
  do got = ::read(read_end.get(), &error, sizeof error);
  while (got < 0 && errno == EINTR);
  if (got == sizeof error) return make_error(std::strerror(error));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return make_error("cannot start a process");
  return {};
}

ProcessOptions running_process() {
  ProcessOptions options;
  std::error_code ec;
  options.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = all.find('\0');  // argv[0] is replaced by the executable's path
  while (at != std::string::npos && at + 1 < all.size()) {
    const std::size_t end = all.find('\0', at + 1);
    options.args.push_back(all.substr(at + 1, end - at - 1));
    at = end;
  }
  return options;
}

class ProcessPlugin : public Plugin {
 public:
  explicit ProcessPlugin(ProcessOptions options) : options_(std::move(options)) {}

  std::string name() const override { return "process"; }
  std::vector<acl::Permission> permissions() const override {
    return command_permissions("process", {"exit", "restart"}, {"exit", "restart"});
  }

  void invoke(const std::string& command, const Invocation& call, const Resolver& resolver,
              AppHandle& app) override {
    if (command == "restart") {
      if (auto started = spawn_detached(options_.executable, options_.args); !started) {
        log::error(kTarget,
                   "cannot restart " + log::quoted(options_.executable) + ": " + started.error());
        return resolver.reject("cannot restart " + log::quoted(options_.executable) + ": " +
                               started.error());
      }
      log::info(kTarget, "started " + log::quoted(options_.executable) + "; this one ends");
    } else if (command != "exit") {
      return resolver.reject("Command " + call.command + " not found");
    }
    resolver.resolve(nullptr);
    app.exit();
  }

 private:
  ProcessOptions options_;
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin(ProcessOptions options) {
  if (options.executable.empty()) {
    const ProcessOptions running = running_process();
    options.executable = running.executable;
    if (options.args.empty()) options.args = running.args;
  }
  return std::make_unique<ProcessPlugin>(std::move(options));
}

}  // namespace fw::plugins
