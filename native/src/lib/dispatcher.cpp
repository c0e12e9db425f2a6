#include "lib/dispatcher.hpp"

#include "lib/dev_commands.hpp"
#include "lib/log_commands.hpp"
#include "lib/system_figures.hpp"
#include "settings/settings_commands.hpp"

namespace quorbis {
namespace {

constexpr CommandSpec kCommands[] = {
    {"get_settings", CommandMode::Async, &settings::get_settings_command},
    {"update_settings", CommandMode::Async, &settings::update_settings_command},
    {"update_setting", CommandMode::Async, &settings::update_setting_command},
    {"get_system_performance", CommandMode::Async, &system_figures::get_system_performance},
    {"get_disk_space_info", CommandMode::Async, &system_figures::get_disk_space_info},
    {"log_console", CommandMode::Sync, &log_commands::log_console},
    {"log_to_file", CommandMode::Sync, &log_commands::log_to_file},
    {"get_recent_logs", CommandMode::Sync, &log_commands::get_recent_logs},
    {"write_test_log", CommandMode::Sync, &log_commands::write_test_log},
    {"test_logging", CommandMode::Sync, &log_commands::test_logging},
    {"check_test_trigger", CommandMode::Async, &dev_commands::check_test_trigger},
    {"test_save_file_thumbnail", CommandMode::Async, &dev_commands::test_save_file_thumbnail},
    {"test_save_file_video", CommandMode::Async, &dev_commands::test_save_file_video},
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
