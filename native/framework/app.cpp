/*
 * Assembles and runs the application: it holds the configuration, plugins, command dispatcher,
 * runtime, loopback server, window backend and windows behind App::Impl. Builder moves its parts
 * into Impl and runs each plugin's setup. run then starts the server, prepares the page options,
 * posts window creation and opens the backend, and drives the event loop until it stops. Every
 * page call arrives through invoke, which checks the ACL and then routes the call to a registered
 * plugin, to the built-in core commands or to the application's dispatcher. Shutdown stops plugin
 * work and child processes, then waits a bounded time for runtime tasks.
 */
#include "app.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <thread>

#include "args.hpp"
#include "asset_handler.hpp"
#include "asset_protocol.hpp"
#include "log.hpp"
#include "page_api.hpp"
#include "runtime.hpp"
#include "server.hpp"
#include "window_guards.hpp"

namespace fw {
namespace {

constexpr const char* kTarget = "fw::app";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Zero means automatic. hardware_concurrency may report 0 or 1, and both are raised to 2.
std::size_t async_threads(std::size_t configured) {
  if (configured > 0) return configured;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw < 2 ? 2 : hw;
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace

// Plugins that accept no commands fall back to this, which answers with the same not-found text as
// an unknown command, naming the full call.
void Plugin::invoke(const std::string& command, const Invocation& call, const Resolver& resolver,
                    AppHandle& /*app*/) {
  (void)command;
  resolver.reject(not_found_text(call.command));
}

// Each permission is written as {name, allow, deny, includes}. "core:default" pulls in the app,
// event, path and window defaults. The window default is empty, so showing a window needs
// "core:window:allow-show" to be granted on its own.
std::vector<acl::Manifest> core_manifests() {
  return {
      {"core",
       {{"default",
         {},
         {},
         {"core:app:default", "core:event:default", "core:path:default", "core:window:default"}}}},
      {"core:window",
       {{"allow-show", {"plugin:window|show"}, {}, {}},
        {"deny-show", {}, {"plugin:window|show"}, {}},
        {"default", {}, {}, {}}}},
      {"core:event",
       {{"allow-listen", {"plugin:event|listen"}, {}, {}},
        {"allow-unlisten", {"plugin:event|unlisten"}, {}, {}},
        {"default", {}, {}, {"allow-listen", "allow-unlisten"}}}},
      {"core:app",
       {{"allow-version", {"plugin:app|version"}, {}, {}},
        {"allow-name", {"plugin:app|name"}, {}, {}},
        {"allow-identifier", {"plugin:app|identifier"}, {}, {}},
        {"default", {}, {}, {"allow-version", "allow-name", "allow-identifier"}}}},
      {"core:path",
       {{"allow-desktop-dir", {"plugin:path|desktop_dir"}, {}, {}},
        {"allow-sep", {"plugin:path|sep"}, {}, {}},
        {"default", {}, {}, {"allow-desktop-dir", "allow-sep"}}}},
  };
}

struct App::Impl {
  class Handle : public AppHandle {
   public:
    explicit Handle(Impl& impl) : impl_(impl) {}
    const Context& context() const override { return impl_.context; }
    const AppDirs& dirs() const override { return impl_.dirs; }
    // Returns null for an unknown label and for every label before the windows are created on the
    // loop.
    std::shared_ptr<Window> window(std::string_view label) override {
      const auto it = impl_.windows.find(std::string(label));
      return it == impl_.windows.end() ? nullptr : it->second;
    }
    void spawn(std::function<void()> task) override { impl_.runtime.spawn(std::move(task)); }
    void spawn_blocking(std::function<void()> task) override {
      impl_.runtime.spawn_blocking(std::move(task));
    }
    void run_on_main(std::function<void()> task) override {
      boost::asio::post(impl_.loop, std::move(task));
    }
    void emit(const std::string& event, Json payload) override {
      // Does nothing until run has created the server.
      if (impl_.server) impl_.server->emit(event, std::move(payload));
    }
    void exit() override {
      // The stop is posted, so it happens on the loop thread after the work already queued there.
      boost::asio::post(impl_.loop, [this] { impl_.loop.stop(); });
    }
    void stop_children() { request_stop(); }

   private:
    Impl& impl_;
  };

  // handle is built from *this, and runtime must already be constructed; both follow from the
  // member order below.
  Impl(Context ctx, AppDirs app_dirs, AssetScope asset_scope, RunOptions run_options)
      : context(std::move(ctx)),
        dirs(std::move(app_dirs)),
        scope(std::move(asset_scope)),
        options(std::move(run_options)),
        runtime(async_threads(options.async_threads), options.blocking_threads),
        handle(*this) {}
  // Tasks still running use the handle and the plugins, so they end before either goes.
  ~Impl() {
    // Plugins are asked to stop and children are killed first, so tasks waiting on them can finish
    // and runtime.shutdown does not wait on them.
    stop_work();
    runtime.shutdown();
  }

  Context context;
  AppDirs dirs;
  AssetScope scope;
  RunOptions options;
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandDispatcher dispatcher;
  SetupStep setup;

  // Declared before runtime and handle, so it is destroyed after them.
  boost::asio::io_context loop;
  Runtime runtime;
  Handle handle;
  std::unique_ptr<LoopbackServer> server;
  std::unique_ptr<WindowBackend> backend;
  std::map<std::string, std::shared_ptr<Window>> windows;
  PageOptions page_options;

  // The plugins' long work, and every child process started under the handle's stop token.
  void stop_work() {
    for (const auto& plugin : plugins) plugin->stop();
    handle.stop_children();
  }
  int stop_tasks();
  void invoke(Invocation call, const Resolver& resolver);
  void invoke_core(const std::string& plugin, const std::string& command, const Invocation& call,
                   const Resolver& resolver);
  int run();
};

void App::Impl::invoke(Invocation call, const Resolver& resolver) {
  // The check uses the full call name, such as "plugin:sql|load" or "greet", together with the
  // calling window and origin, before any plugin or command sees the call.
  if (!context.acl.allowed(call.window_label, call.local_origin, call.command)) {
    resolver.reject(acl::refusal_text(call.command));
    return;
  }
  // The call itself may be handed on below.
  const std::string name = call.command;
  try {
    if (call.command.starts_with("plugin:")) {
      const auto bar = call.command.find('|');
      if (bar == std::string::npos) {
        resolver.reject(not_found_text(call.command));
        return;
      }
      // 7 is the length of "plugin:". "plugin:sql|load" gives plugin "sql" and command "load"; a
      // call with no bar is treated as unknown.
      const std::string plugin = call.command.substr(7, bar - 7);
      const std::string command = call.command.substr(bar + 1);
      // A registered plugin whose name matches a core one ("window", "app", ...) is tried before
      // the built-in commands.
      for (const auto& p : plugins)
        if (p->name() == plugin) {
          p->invoke(command, call, resolver, handle);
          return;
        }
      invoke_core(plugin, command, call, resolver);
      return;
    }
    // An empty dispatcher, or one returning false, means the name is not an application command.
    if (!dispatcher || !dispatcher(std::move(call), resolver, handle))
      resolver.reject(not_found_text(name));
  } catch (const std::exception& e) {
    // One failing command must not take the channel down with it.
    log::error(kTarget, "command " + name + " failed: " + e.what());
    // The exception's text goes back to the page as the rejection.
    resolver.reject(e.what());
  }
}

void App::Impl::invoke_core(const std::string& plugin, const std::string& command,
                            const Invocation& call, const Resolver& resolver) {
  if (plugin == "window" && command == "show") {
    // An absent or null label means the calling window. A label of the wrong type is rejected with
    // the standard argument error.
    auto label = args::optional<std::string>(call.args, call.command, "label");
    if (!label) return resolver.reject(label.error());
    const auto window = handle.window(label->value_or(call.window_label));
    if (!window) return resolver.reject("window not found");
    auto shown = window->show();
    if (!shown) return resolver.reject(shown.error());
    return resolver.resolve(nullptr);
  }
  if (plugin == "event" && (command == "listen" || command == "unlisten"))
    return resolver.resolve(nullptr);  // events reach every page socket; the page filters
  if (plugin == "app" && command == "version") return resolver.resolve(context.config.version);
  if (plugin == "app" && command == "name") return resolver.resolve(context.config.product_name);
  if (plugin == "app" && command == "identifier")
    return resolver.resolve(context.config.identifier);
  // The separator is always "/", whatever the platform.
  if (plugin == "path" && command == "sep") return resolver.resolve("/");
  if (plugin == "path" && command == "desktop_dir") {
    auto desktop = desktop_dir();
    if (!desktop) return resolver.reject(desktop.error());
    return resolver.resolve(desktop->string());
  }
  resolver.reject(not_found_text(call.command));
}

int App::Impl::run() {
  ServerConfig config;
  // A port from the run options overrides the configured one. If the chosen port is taken, the
  // server may fall back to any free port.
  config.port = options.port.value_or(context.config.port);
  config.fallback_to_any_port = true;
  // A fresh secret for each run. It is kept below for the windows' page access, because config is
  // moved into the server.
  config.secret = make_secret();
  config.allow_secret_url = options.allow_secret_url;
  if (!context.config.windows.empty())
    config.splash_background = context.config.windows.front().background;
  config.on_invoke = [this](Invocation call, Resolver resolver) {
    invoke(std::move(call), resolver);
  };
  config.on_page = [this](const http::Request& request) {
    return serve_page(*context.assets, request, page_options);
  };
  if (!context.config.windows.empty()) {
    // Leading slashes are stripped and a single one is added back: "index.html" and "//index.html"
    // both give "/index.html".
    std::string_view page = context.config.windows.front().url;
    while (page.starts_with('/')) page.remove_prefix(1);
    config.launch_target = "/" + std::string(page);
    // Called on the loop, from the server's own handling of a request.
    config.on_launch_refused = [this] {
      // The reload is posted rather than done inline, so it runs after the server has finished
      // handling the refused request.
      boost::asio::post(loop, [this] {
        if (backend) backend->load_content();
      });
    };
  }
  config.on_file = [this](const http::Request& request, std::string_view encoded_path) {
    return serve_asset(scope, request, encoded_path);
  };
  // Each synchronous route is wrapped so that it answers through the reply callback the server
  // expects.
  for (const auto& [path, route] : options.routes)
    config.routes.emplace_back(
        path, [route](const http::Request& request, std::function<void(http::Response)> reply) {
          reply(route(request));
        });
  const std::string secret = config.secret;
  const std::string cookie_name = config.cookie_name;
  server = std::make_unique<LoopbackServer>(loop, std::move(config));
  auto port = server->start();
  if (!port) {
    log::error(kTarget, "cannot start the loopback server: " + port.error());
    // The loop never ran here. Work started by plugin setup is left to the Impl destructor.
    return 1;
  }
  const std::string origin = server->origin();
  const std::string ws_origin = "ws://" + origin.substr(std::string_view("http://").size());
  // The placeholders can only be filled in now, because the actual port is known only after the
  // server has started.
  for (const auto& directive : context.config.csp) {
    CspDirective d{directive.name, {}};
    for (const auto& source : directive.sources)
      d.sources.push_back(
          replace_all(replace_all(source, "{ws-origin}", ws_origin), "{origin}", origin));
    page_options.csp.push_back(std::move(d));
  }
  page_options.immutable_prefixes = context.config.immutable_asset_prefixes;
  // Scripts keep this order: the page interface first, then the first window's guards if any, then
  // each plugin's script in registration order.
  page_options.init_scripts.push_back(page_api_script(context.config.global_name));
  if (!context.config.windows.empty())
    if (auto guards = window_guard_script(context.config.windows.front()); !guards.empty())
      page_options.init_scripts.push_back(std::move(guards));
  for (const auto& plugin : plugins) {
    auto script = plugin->page_script(context.config.global_name);
    if (!script.empty()) page_options.init_scripts.push_back(std::move(script));
  }

  boost::asio::signal_set signals(loop, SIGINT, SIGTERM);
  signals.async_wait([this](const boost::system::error_code& ec, int) {
    // A cancelled wait (ec set) does not stop the loop.
    if (!ec) loop.stop();
  });

  // Without a backend factory, no windows are created, but setup still runs and the server keeps
  // serving until a signal or exit.
  backend = options.backend ? options.backend(context, dirs) : nullptr;
  // Once the loop runs: create the windows, let the setup step settle them, then show the engine.
  boost::asio::post(loop, [this, origin, secret, cookie_name] {
    // Windows exist before setup runs, so setup can reach them through handle.window.
    if (backend)
      for (const auto& window_config : context.config.windows)
        windows[window_config.label] = backend->create(window_config);
    if (setup) setup(handle);
    if (!backend) return;
    PageAccess access{origin, cookie_name, secret, std::string(kLaunchPath),
                      [this] { server->open_launch(); }};
    auto opened = backend->open(loop, access, [this] {
      log::info(kTarget, "the last window closed");
      loop.stop();
    });
    // If the window cannot be opened, the loop stops, and run then proceeds to shut down.
    if (!opened) {
      log::error(kTarget, "cannot open the window: " + opened.error());
      loop.stop();
    }
  });
  loop.run();

  // The windows and the server go first, so no new calls arrive while tasks are being stopped.
  if (backend) backend->shutdown();
  server->stop();
  return stop_tasks();
}

int App::Impl::stop_tasks() {
  stop_work();
  // Tasks that finish within the grace period give a normal exit status of 0.
  if (runtime.shutdown_within(options.shutdown_grace)) return 0;
  // Whatever is still running cannot be stopped from here (a call stuck in the kernel); the
  // process ends without it rather than hang after it was asked to stop.
  log::warn(kTarget, "tasks still running at shutdown were abandoned");
  // _Exit skips the usual flushing of stdio buffers, so buffered output is written here first.
  std::fflush(nullptr);
  std::_Exit(0);
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::dispatcher(CommandDispatcher dispatcher) {
  dispatcher_ = std::move(dispatcher);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

std::vector<acl::Manifest> Builder::plugin_manifests() const {
  auto manifests = core_manifests();
  // Each plugin's permissions are listed under its name as prefix, after the core manifests.
  for (const auto& plugin : plugins_) manifests.push_back({plugin->name(), plugin->permissions()});
  return manifests;
}

Result<std::unique_ptr<App>> Builder::build(Context context, RunOptions options) {
  auto dirs = app_dirs(context.config.identifier);
  if (!dirs) return std::move(dirs).take_error();
  std::vector<std::string> patterns = context.config.asset_scope;
  // "$APPDATA" in the scope patterns stands for the application's data directory. An invalid
  // pattern fails the build.
  auto scope = AssetScope::make(patterns, {{"APPDATA", dirs->data}});
  if (!scope) return std::move(scope).take_error();
  auto app = std::make_unique<App>(App::Token{});
  app->impl_ = std::make_unique<App::Impl>(std::move(context), std::move(dirs).value(),
                                           std::move(scope).value(), std::move(options));
  app->impl_->dispatcher = std::move(dispatcher_);
  app->impl_->setup = std::move(setup_);
  app->impl_->plugins = std::move(plugins_);
  // Plugins are set up in registration order. On the first failure, the app built so far is
  // returned nowhere and is destroyed, which runs stop_work and the runtime shutdown.
  for (const auto& plugin : app->impl_->plugins) {
    auto status = plugin->setup(app->impl_->handle);
    if (!status)
      return make_error("plugin " + plugin->name() + " failed to set up: " + status.error());
  }
  return app;
}

App::App(Token) {}
App::~App() = default;

int App::run() { return impl_->run(); }

AppHandle& App::handle() { return impl_->handle; }

void App::invoke(Invocation call, const Resolver& resolver) {
  impl_->invoke(std::move(call), resolver);
}

}  // namespace fw
