#include "lib/dispatcher.hpp"

#include "lib/dev_commands.hpp"

namespace quorbis {
namespace {

constexpr CommandSpec kCommands[] = {
    {"greet", CommandMode::Sync, &dev_commands::greet},
    {"is_debug_build", CommandMode::Sync, &dev_commands::is_debug_build},
    {"test_command", CommandMode::Sync, &dev_commands::test_command},
};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : kCommands)
    if (spec.name == name) return &spec;
  return nullptr;
}

bool command_dispatcher(const fw::Invocation& call, const fw::Resolver& resolver,
                        fw::AppHandle& app) {
  const CommandSpec* spec = find_command(call.command);
  if (!spec) return false;
  if (spec->mode == CommandMode::Sync) {
    resolver.respond(spec->body(call.args, app));
    return true;
  }
  app.spawn([body = spec->body, args = call.args, resolver, &app] {
    resolver.respond(body(args, app));
  });
  return true;
}

}  // namespace quorbis
