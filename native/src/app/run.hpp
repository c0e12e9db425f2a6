#pragma once

#include "framework/app.hpp"

namespace quorbis {

// The single entry of the desktop application. Returns when the window has closed; exits the
// process with status 101 when the start fails.
void run();

// The same core without a window: prints the address to open and runs until SIGTERM or SIGINT.
// For end-to-end tests only; never installed.
void run_headless();

// The eight plugins in their order, the dispatcher and the setup step.
fw::Builder make_builder();
// The same with another database plugin in the last place (tests use one whose set-up fails).
fw::Builder make_builder(std::unique_ptr<fw::Plugin> database);

// Banner, context on its own thread, build, event loop. Returns the exit status: 101 when the
// context or the application cannot be built.
int start_application(fw::Builder builder, fw::RunOptions options);

}  // namespace quorbis
