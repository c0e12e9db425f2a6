/*
 * Assembles the application and starts it, either with a window or headless. The builders register
 * eight plugins, the command dispatcher and a setup step that runs once the event loop starts.
 * start_application builds the context on a thread with an 8 MiB stack, builds the application
 * from that context and runs its loop. The run options choose the backend: a Chromium window whose
 * profile lies under the data folder, or a headless server that prints its address and serves the
 * scripted desktop's route. Any nonzero status ends the process through std::exit.
 */
#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/app_config.hpp"
#include "app/context.hpp"
#include "app/dispatcher.hpp"
#include "app/window_fit.hpp"
#include "build_settings.hpp"
#include "framework/backends/chromium_window.hpp"
#include "framework/backends/headless_window.hpp"
#include "framework/plugins/dialog_plugin.hpp"
#include "framework/plugins/gtk_dialogs.hpp"
#include "framework/plugins/log_plugin.hpp"
#include "framework/plugins/opener_plugin.hpp"
#include "framework/plugins/process_plugin.hpp"
#include "framework/plugins/sql_plugin.hpp"
#include "framework/plugins/stub_plugin.hpp"
#include "framework/plugins/updater_plugin.hpp"
#include "framework/thread.hpp"
#include "settings/settings_store.hpp"
#include "storage/migrations.hpp"

namespace quorbis {
namespace {

// The stack size of the thread that builds the context. The error text below states the same 8MiB,
// so the two must change together.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

void print_banner() {
  const char* rule = "[APP_START] =========================================";
  std::printf(
      "%s\n[APP_START] Quorbis app starting...\n[APP_START] Logging system initialized\n%s\n", rule,
      rule);
  std::fflush(stdout);
}

// Once the loop runs, before the window shows.
void start_up(fw::AppHandle& app) {
  // Stale temporary files are removed before the window is fitted. Neither step reports a failure,
  // since start_up returns nothing.
  settings::remove_stale_temporary_files(app);
  fit_main_window_to_monitor(app);
}

}  // namespace

Desktop user_desktop() { return {fw::plugins::make_gtk_dialogs(), {}}; }

Desktop scripted_desktop(const std::shared_ptr<fw::plugins::ScriptedDesktop>& script) {
  // The dialogs go to the script. Of the opener only open_url is replaced: it records each URL
  // with the script and always reports success.
  Desktop desktop{script, {}};
  desktop.opener.open_url = [script](const std::string& url) -> fw::Status {
    script->opened(url);
    return {};
  };
  return desktop;
}

fw::Builder make_builder() {
  // The default database is the SQL plugin with the storage module's options.
  return make_builder(fw::plugins::make_sql_plugin(storage::sql_options()));
}

fw::Builder make_builder(std::unique_ptr<fw::Plugin> database) {
  return make_builder(user_desktop(), std::move(database));
}

fw::Builder make_builder(Desktop desktop, std::unique_ptr<fw::Plugin> database) {
  fw::Builder builder;
  // The database plugin is registered last, the slot that the other overloads fill with the plugin
  // they are given.
  builder.plugin(fw::plugins::make_log_plugin())
      .plugin(fw::plugins::make_opener_plugin(std::move(desktop.opener)))
      .plugin(fw::plugins::make_dialog_plugin(std::move(desktop.dialogs)))
      .plugin(fw::plugins::make_fs_plugin())
      .plugin(fw::plugins::make_updater_plugin(make_updater_options()))
      .plugin(fw::plugins::make_process_plugin())
      .plugin(fw::plugins::make_shell_plugin())
      .plugin(std::move(database));
  builder.dispatcher(&command_dispatcher).setup(&start_up);
  return builder;
}

int start_application(fw::Builder builder, fw::RunOptions options) {
  print_banner();

  std::optional<fw::Context> context;
  // The manifests are read on this thread. The lambda fills context by reference, and context is
  // read only after run_on_thread has returned its outcome.
  const auto manifests = builder.plugin_manifests();
  auto thread = fw::run_on_thread("app-context", kContextStackBytes,
                                  [&] { context = build_app_context(manifests); });
  if (!thread) {
    std::fprintf(stderr, "fatal runtime error: unable to create thread with 8MiB stack: %s\n",
                 thread.error().c_str());
    return 101;
  }
  // A Failed outcome carries the failure text. It ends the start with 101, the status of every
  // start failure here.
  if (thread->outcome == fw::ThreadOutcome::Failed) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                 thread->failure.c_str());
    return 101;
  }

  auto app = builder.build(std::move(*context), std::move(options));
  if (!app) {
    std::fprintf(stderr, "error while running application: %s\n", app.error().c_str());
    return 101;
  }
  // The event loop's own status is returned unchanged.
  return app.value()->run();
}

namespace {

// Status 0 returns normally, so run() ends; any other status ends the process at once, without
// destroying the callers' local objects.
void finish(int status) {
  if (status != 0) std::exit(status);
}

// The window's browser, its profile aside; quorbis-headless announces its switches.
fw::ChromiumOptions window_browser() {
  fw::ChromiumOptions chromium;
  // The window's only peers are the user's phones, on the same network: it offers them its plain
  // host addresses, since a phone's browser may not resolve the mDNS names Chromium would put in
  // their place, and the pairing then never connects.
  chromium.disabled_features.emplace_back("WebRtcHideLocalIpsWithMdns");
  // An empty pin setting adds no flag. Otherwise the browser accepts a certificate whose
  // public-key pin is in that list.
  if (!build::kSignalingCertificateSpki.empty())
    chromium.extra_flags.push_back("--ignore-certificate-errors-spki-list=" +
                                   std::string(build::kSignalingCertificateSpki));
  return chromium;
}

}  // namespace

fw::RunOptions window_run_options() {
  fw::RunOptions options;
  options.backend = [](const fw::Context&, const fw::AppDirs& dirs) {
    auto chromium = window_browser();
    // The profile folder is the only option that depends on the application's folders, so it is
    // set here, where those folders are known.
    chromium.profile_dir = dirs.data / "webview";
    return fw::make_chromium_backend(chromium);
  };
  return options;
}

fw::RunOptions headless_run_options(const std::shared_ptr<fw::plugins::ScriptedDesktop>& script) {
  fw::RunOptions options;
  // Port 0 asks the system for any free port; the announced address gives the one that was chosen.
  options.allow_secret_url = true;
  options.port = 0;
  options.backend = [](const fw::Context&, const fw::AppDirs&) {
    fw::HeadlessOptions headless;
    headless.announce = [](const std::string& address) {
      // stdout is flushed at once because the process keeps running and a test waits for these
      // lines.
      const auto switches = nlohmann::json(fw::browser_switches(window_browser())).dump();
      std::printf("[HEADLESS] browser %s\n[HEADLESS] open %s\n", switches.c_str(), address.c_str());
      std::fflush(stdout);
    };
    return fw::make_headless_backend(headless);
  };
  // Requests to the scripted desktop's path go to the same script that the dialogs and the opener
  // use.
  options.routes.emplace_back(
      fw::plugins::kScriptedDesktopPath,
      [script](const fw::http::Request& request) { return script->handle(request); });
  return options;
}

void run() { finish(start_application(make_builder(), window_run_options())); }

void run_headless() {
  // This one script object is shared by the desktop and the route.
  auto script = std::make_shared<fw::plugins::ScriptedDesktop>();
  finish(start_application(
      make_builder(scripted_desktop(script), fw::plugins::make_sql_plugin(storage::sql_options())),
      headless_run_options(script)));
}

}  // namespace quorbis
