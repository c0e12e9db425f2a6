/*
 * Declares the development commands, each taking the call's JSON arguments and the app handle.
 */
#pragma once

#include "lib/commands.hpp"

namespace quorbis::dev_commands {

fw::Result<fw::Json> greet(const fw::Json& args, fw::AppHandle& app);
fw::Result<fw::Json> is_debug_build(const fw::Json& args, fw::AppHandle& app);
fw::Result<fw::Json> test_command(const fw::Json& args, fw::AppHandle& app);

}  // namespace quorbis::dev_commands
