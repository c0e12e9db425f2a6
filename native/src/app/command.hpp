#pragma once

#include <string_view>

#include "framework/app.hpp"

namespace quorbis {

// Sync bodies run on the event loop and must be short. Async bodies run on the asynchronous
// runtime. Blocking bodies wait on disks or other programs and run on the blocking pool, so that
// however many of them wait, the asynchronous threads stay free for everything else.
enum class CommandMode { Sync, Async, Blocking };

// A command body: reads its own arguments (so argument errors carry its name) and answers a
// value or an error text.
using CommandBody = fw::Result<fw::Json> (*)(const fw::Json& args, fw::AppHandle& app);

struct Command {
  std::string_view name;
  CommandMode mode;
  CommandBody body;
};

}  // namespace quorbis
