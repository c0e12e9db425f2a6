/*
 * Maps command names from the page to handler functions and runs them. A constant table pairs each
 * name with a mode and a handler. find_command searches it, and command_dispatcher either answers
 * a synchronous command on the calling thread or hands an asynchronous one to the app's spawn,
 * which answers once the handler finishes.
 */
#include "lib/dispatcher.hpp"

#include "batch_export/batch_export_command.hpp"
#include "lib/dev_commands.hpp"
#include "lib/log_commands.hpp"
#include "lib/system_figures.hpp"
#include "settings/settings_commands.hpp"
#include "storage/library_files.hpp"
#include "storage/single_export.hpp"
#include "storage/upload.hpp"

namespace quorbis {
namespace {

// Names must be unique; a later duplicate would never be found. Sync entries run on the
// dispatching thread and should stay quick; everything that touches files or processes is Async.
constexpr CommandSpec kCommands[] = {
    {"get_settings", CommandMode::Async, &settings::get_settings_command},
    {"update_settings", CommandMode::Async, &settings::update_settings_command},
    {"update_setting", CommandMode::Async, &settings::update_setting_command},
    {"get_system_performance", CommandMode::Async, &system_figures::get_system_performance},
    {"get_disk_space_info", CommandMode::Async, &system_figures::get_disk_space_info},
    {"get_video_file", CommandMode::Async, &storage::get_video_file},
    {"get_thumbnail_file", CommandMode::Async, &storage::get_thumbnail_file},
    {"get_video_path", CommandMode::Async, &storage::get_video_path},
    {"get_thumbnail_path", CommandMode::Async, &storage::get_thumbnail_path},
    {"delete_video_file", CommandMode::Async, &storage::delete_video_file},
    {"delete_thumbnail_file", CommandMode::Async, &storage::delete_thumbnail_file},
    {"save_video_file", CommandMode::Async, &storage::save_video_file},
    {"save_thumbnail_file", CommandMode::Async, &storage::save_thumbnail_file},
    {"start_batch_export", CommandMode::Async, &batch_export::start_batch_export},
    {"export_video", CommandMode::Async, &storage::export_video},
    {"copy_file", CommandMode::Async, &storage::copy_file},
    {"reveal_file_in_finder", CommandMode::Async, &storage::reveal_file_in_finder},
    {"log_console", CommandMode::Sync, &log_commands::log_console},
    {"log_to_file", CommandMode::Sync, &log_commands::log_to_file},
    {"get_recent_logs", CommandMode::Async, &log_commands::get_recent_logs},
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

// A linear scan of the constant table, so no lookup structure needs building.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : kCommands)
    if (spec.name == name) return &spec;
  return nullptr;
}

bool command_dispatcher(fw::Invocation call, const fw::Resolver& resolver, fw::AppHandle& app) {
  const CommandSpec* spec = find_command(call.command);
  // Returning false tells the caller the name is unknown; nothing is answered here.
  if (!spec) return false;
  if (spec->mode == CommandMode::Sync) {
    // The handler's error or value is sent as the answer either way.
    resolver.respond(spec->body(call.args, app));
    return true;
  }
  // The arguments are moved into the task and the resolver is copied, so both outlive this call.
  // The app is captured by reference and must outlive the task.
  app.spawn([body = spec->body, args = std::move(call.args), resolver, &app] {
    resolver.respond(body(args, app));
  });
  return true;
}

}  // namespace quorbis
