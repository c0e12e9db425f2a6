#pragma once

#include "framework/app.hpp"

namespace quorbis::dev_commands {

// Consumes the developer's "test-errors.json" trigger and records the analytics consent as given.
fw::Result<fw::Json> check_test_trigger(const fw::Json& args, fw::AppHandle& app);
// Write "test-file.txt" into "videos" / "thumbnails" to check that the folders are writable.
fw::Result<fw::Json> test_save_file_video(const fw::Json& args, fw::AppHandle& app);
fw::Result<fw::Json> test_save_file_thumbnail(const fw::Json& args, fw::AppHandle& app);

fw::Result<fw::Json> greet(const fw::Json& args, fw::AppHandle& app);
fw::Result<fw::Json> is_debug_build(const fw::Json& args, fw::AppHandle& app);
fw::Result<fw::Json> test_command(const fw::Json& args, fw::AppHandle& app);

}  // namespace quorbis::dev_commands
