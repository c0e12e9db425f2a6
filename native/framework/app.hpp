#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "acl.hpp"
#include "csp.hpp"
#include "http.hpp"
#include "invoke.hpp"
#include "limits.hpp"
#include "paths.hpp"
#include "result.hpp"
#include "window.hpp"

namespace fw {

class AssetTable;
class AppHandle;

using Json = nlohmann::ordered_json;

// What the application is and how its page is set up; constant for the run.
struct AppConfig {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::vector<WindowConfig> windows;
  // The policy as written; the framework adds its own script hashes and nonces to script-src.
  // The placeholder "{origin}" in a source stands for the loopback origin, "{ws-origin}" for
  // its WebSocket form.
  CspPolicy csp;
  // Patterns such as "$APPDATA/videos/**": the files the page may read by path.
  std::vector<std::string> asset_scope;
  // The name of the page's global object.
  std::string global_name = "__FW__";
  // Path prefixes of embedded assets whose names change whenever their bytes do ("/assets/"):
  // the browser may keep these and skip both the request and compiling their scripts again.
  std::vector<std::string> immutable_asset_prefixes;
  // Preferred loopback port (0 = any); when taken, any free port is used and a warning logged.
  std::uint16_t port = 0;
};

// Everything built before the application: configuration, resolved permissions and assets.
struct Context {
  AppConfig config;
  acl::Resolved acl;
  const AssetTable* assets = nullptr;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // The plugin's permissions ("default", "allow-...") under its own name as prefix.
  virtual std::vector<acl::Permission> permissions() const { return {}; }
  // Runs while the application is built, in registration order; a failure stops the build.
  virtual Status setup(AppHandle& /*app*/) { return {}; }
  // The application is stopping: long work still running should end now (its calls answer with
  // an error). Runs before the runtime waits for its tasks; may run more than once.
  virtual void stop() {}
  // A call "plugin:<name>|<command>" that passed the permission check.
  virtual void invoke(const std::string& command, const Invocation& call, const Resolver& resolver,
                      AppHandle& app);
  // Script that adds the plugin's page interface to the global object (empty: none).
  virtual std::string page_script(std::string_view /*global_name*/) const { return {}; }
};

// The application's own commands. Returns false when the name is none of them. The call is the
// dispatcher's to keep, so a large argument is never copied on its way to the command.
using CommandDispatcher =
    std::function<bool(Invocation call, const Resolver& resolver, AppHandle& app)>;
using SetupStep = std::function<void(AppHandle& app)>;

// What commands and plugins receive: paths, configuration, windows, the runtime, events and
// managed state. Usable from any thread unless a method says otherwise.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual const Context& context() const = 0;
  virtual const AppDirs& dirs() const = 0;
  // Main thread only.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual void spawn(std::function<void()> task) = 0;
  virtual void spawn_blocking(std::function<void()> task) = 0;
  // Runs `task` on the main thread (the event loop).
  virtual void run_on_main(std::function<void()> task) = 0;
  virtual void emit(const std::string& event, Json payload) = 0;
  // Ends the event loop (the process then exits normally).
  virtual void exit() = 0;

  // Managed state, registered once (usually by a plugin's setup) and shared by every command.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(state_mutex_);
    state_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    const auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // Requested once the application stops, before its tasks are waited for: child processes
  // started under it (fw::process::Command::stop) are killed then instead of outliving it.
  std::stop_token stop_token() const { return stop_.get_token(); }

 protected:
  void request_stop() { stop_.request_stop(); }

 private:
  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::any> state_;
  std::stop_source stop_;
};

struct RunOptions {
  // Creates the web-view engine once the configuration is known.
  std::function<std::unique_ptr<WindowBackend>(const Context&, const AppDirs&)> backend;
  // Lets the test browser take the secret from the announced address (never for a real window).
  bool allow_secret_url = false;
  // Replaces the configured port; 0 takes any free port (several test cores run at once).
  std::optional<std::uint16_t> port;
  // Extra loopback routes (exact paths), e.g. for a test-only executable.
  std::vector<std::pair<std::string, std::function<http::Response(const http::Request&)>>> routes;
  // The runtime's threads (0 asynchronous threads: one per processor, at least two) and how long
  // running tasks get once the process is asked to stop; tests make them small.
  std::size_t async_threads = 0;
  std::size_t blocking_threads = limits::kBlockingThreads;
  std::chrono::milliseconds shutdown_grace = limits::kShutdownGrace;
};

class App;

class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& dispatcher(CommandDispatcher dispatcher);
  Builder& setup(SetupStep step);
  // The permission manifests of the registered plugins and of the framework's core.
  std::vector<acl::Manifest> plugin_manifests() const;
  // Initialises the plugins in registration order; the first failure is returned.
  Result<std::unique_ptr<App>> build(Context context, RunOptions options);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandDispatcher dispatcher_;
  SetupStep setup_;
};

class App {
 public:
  // Only the builder makes applications.
  class Token {
    Token() = default;
    friend class Builder;
  };
  explicit App(Token);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Runs the event loop on the calling thread until the last window closes or the process is
  // asked to stop (SIGINT, SIGTERM). Returns the process exit status.
  int run();
  AppHandle& handle();
  // One page call through the permission check and then the plugin or the dispatcher, exactly as
  // the loopback server delivers it. Main thread only.
  void invoke(Invocation call, const Resolver& resolver);

 private:
  friend class Builder;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The framework's own permission manifests ("core:default" and its parts).
std::vector<acl::Manifest> core_manifests();

}  // namespace fw
