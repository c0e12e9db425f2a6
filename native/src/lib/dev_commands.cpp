/*
 * Development commands: a greeting, a build-type check and a connection test. Each one answers
 * with a JSON string or boolean.
 */
#include "lib/dev_commands.hpp"

#include <cstdio>

#include "framework/args.hpp"
#include "framework/log.hpp"

namespace quorbis::dev_commands {

fw::Result<fw::Json> greet(const fw::Json& args, fw::AppHandle& /*app*/) {
  // A missing or non-string "name" returns the argument error unchanged.
  auto name = fw::args::required<std::string>(args, "greet", "name");
  if (!name) return std::move(name).take_error();
  return fw::Json("Hello, " + *name + "! This greeting comes from the native side.");
}

fw::Result<fw::Json> is_debug_build(const fw::Json& /*args*/, fw::AppHandle& /*app*/) {
#ifdef NDEBUG
  return fw::Json(false);
#else
  return fw::Json(true);
#endif
}

fw::Result<fw::Json> test_command(const fw::Json& /*args*/, fw::AppHandle& /*app*/) {
  fw::log::info("quorbis_lib", "[TEST] test_command INVOKED successfully!");
  // Flushed at once so the line shows even when stdout is buffered.
  std::puts("[TEST] test_command called - IPC is working!");
  std::fflush(stdout);
  return fw::Json("Test command works! IPC is functional.");
}

}  // namespace quorbis::dev_commands
