#pragma once

#include <span>
#include <string_view>

#include "lib/commands.hpp"

namespace quorbis {

// The application's commands, exactly as the page names them.
std::span<const CommandSpec> command_table();

// Finds a command by exact, case-sensitive name; nullptr when there is none. Allocates nothing.
const CommandSpec* find_command(std::string_view name);

// Runs a synchronous command inline; starts an asynchronous one on the runtime and returns at
// once, handing it the call's arguments. False when the name is none of the application's
// commands.
bool command_dispatcher(fw::Invocation call, const fw::Resolver& resolver, fw::AppHandle& app);

}  // namespace quorbis
