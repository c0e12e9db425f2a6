#pragma once

#include <span>
#include <string_view>

#include "app/command.hpp"

namespace quorbis {

// The application's commands, exactly as the page names them.
std::span<const Command> command_table();

// Finds a command by exact, case-sensitive name; nullptr when there is none. Allocates nothing.
const Command* find_command(std::string_view name);

// Runs a synchronous command inline; starts an asynchronous or blocking one on its pool and
// returns at once, handing it the call's arguments. Whatever the body throws answers the call as
// an error.
void run_command(const Command& spec, fw::Invocation call, const fw::Resolver& resolver,
                 fw::AppHandle& app);

// `run_command` for the command of that name; false when the name is none of the application's
// commands.
bool command_dispatcher(fw::Invocation call, const fw::Resolver& resolver, fw::AppHandle& app);

}  // namespace quorbis
