#pragma once

#include <memory>

#include "framework/app.hpp"
#include "framework/plugins/dialog_plugin.hpp"
#include "framework/plugins/opener_plugin.hpp"
#include "framework/plugins/scripted_desktop.hpp"

namespace quorbis {

// The single entry of the desktop application. Returns when the window has closed; exits the
// process with status 101 when the start fails.
void run();

// The same core without a window: prints the address to open and runs until SIGTERM or SIGINT.
// Before the address it prints the switches of the window's browser, one line "[HEADLESS] browser "
// and their JSON array, so that a browser a test opens on it treats the page as the window does.
// For end-to-end tests only; never installed.
void run_headless();

// Where the dialogs and the opener reach: the user's desktop, or a test's stand-in for it.
struct Desktop {
  std::shared_ptr<fw::plugins::DialogBackend> dialogs;
  fw::plugins::OpenerOptions opener;
};
Desktop user_desktop();
Desktop scripted_desktop(const std::shared_ptr<fw::plugins::ScriptedDesktop>& script);

// The eight plugins in their order, the dispatcher and the setup step, on the user's desktop.
fw::Builder make_builder();
// The same with another database plugin in the last place (tests use one whose set-up fails).
fw::Builder make_builder(std::unique_ptr<fw::Plugin> database);
fw::Builder make_builder(Desktop desktop, std::unique_ptr<fw::Plugin> database);

// How `run` and `run_headless` run the application. Only the headless one serves the test's
// route to its scripted desktop.
fw::RunOptions window_run_options();
fw::RunOptions headless_run_options(const std::shared_ptr<fw::plugins::ScriptedDesktop>& script);

// Banner, context on its own thread, build, event loop. Returns the exit status: 101 when the
// context or the application cannot be built.
int start_application(fw::Builder builder, fw::RunOptions options);

}  // namespace quorbis
