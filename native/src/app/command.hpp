#pragma once

#include <string_view>

#include "framework/app.hpp"

namespace quorbis {

enum class CommandMode { Sync, Async };

// A command body: reads its own arguments (so argument errors carry its name) and answers a
// value or an error text.
using CommandBody = fw::Result<fw::Json> (*)(const fw::Json& args, fw::AppHandle& app);

struct Command {
  std::string_view name;
  CommandMode mode;
  CommandBody body;
};

}  // namespace quorbis
