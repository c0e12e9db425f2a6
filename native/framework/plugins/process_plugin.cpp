/*
 * Builds the plugin behind the page's process commands. "exit" answers null and ends the app;
 * "restart" first launches a detached copy of the configured executable with its arguments, then
 * does the same. make_process_plugin fills an empty executable from the running process before the
 * plugin object exists. From then on the path and arguments are fixed, and /proc is not read
 * again.
 */
#include "process_plugin.hpp"

#include <fstream>
#include <iterator>

#include "framework/log.hpp"
#include "framework/paths.hpp"
#include "framework/plugins/stub_plugin.hpp"
#include "framework/process.hpp"

namespace fw::plugins {
namespace {

constexpr const char* kTarget = "fw::process";

// Reads the running executable and its arguments, skipping argv[0]. Example: for cmdline
// "/opt/app\0--x\0y\0", at starts at the first NUL and the loop pushes "--x" and "y". It stops
// when at reaches the final NUL, because at + 1 then equals the size.
ProcessOptions running_process() {
  ProcessOptions options;
  if (auto executable = executable_path()) options.executable = std::move(executable).value();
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
      if (auto started = process::spawn_detached({options_.executable.string(), options_.args});
          !started) {
        log::error(kTarget,
                   "cannot restart " + log::quoted(options_.executable) + ": " + started.error());
        return resolver.reject("cannot restart " + log::quoted(options_.executable) + ": " +
                               started.error());
      }
      log::info(kTarget, "started " + log::quoted(options_.executable) + "; this one ends");
    } else if (command != "exit") {
      return resolver.reject("Command " + call.command + " not found");
    }
    // Resolving before app.exit lets the answer reach the page while the loop still runs. A
    // restart whose spawn failed has already returned, so the app stays alive.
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
