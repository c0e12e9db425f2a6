/*
 * Maps the page's command names to their bodies and runs them. A call enters through
 * command_dispatcher, which looks its name up in the fixed table and hands the matching entry to
 * run_command. run_command chooses where the body runs from the entry's mode: inline, on the
 * blocking pool or on the asynchronous runtime. Every path answers the resolver through
 * answer_guarded, with the body's value or its error text.
 */
#include "app/dispatcher.hpp"

#include "developer/dev_commands.hpp"
#include "export/batch_export_command.hpp"
#include "export/single_export.hpp"
#include "framework/guarded_call.hpp"
#include "logs/log_commands.hpp"
#include "settings/settings_commands.hpp"
#include "storage/library_files.hpp"
#include "storage/upload.hpp"
#include "system/system_figures.hpp"

namespace quorbis {
namespace {

// Twenty-eight entries. find_command returns the first match, so a second entry with the same name
// would never run. A name added here gets "allow-" and "deny-" permissions only when it is also
// listed in kCoveredCommands in permissions.cpp.
constexpr Command kCommands[] = {
    {"get_settings", CommandMode::Async, &settings::get_settings_command},
    {"update_settings", CommandMode::Async, &settings::update_settings_command},
    {"update_setting", CommandMode::Async, &settings::update_setting_command},
    {"get_system_performance", CommandMode::Blocking, &system_figures::get_system_performance},
    {"get_disk_space_info", CommandMode::Blocking, &system_figures::get_disk_space_info},
    {"get_video_file", CommandMode::Blocking, &storage::get_video_file},
    {"get_thumbnail_file", CommandMode::Blocking, &storage::get_thumbnail_file},
    {"get_video_path", CommandMode::Async, &storage::get_video_path},
    {"get_thumbnail_path", CommandMode::Async, &storage::get_thumbnail_path},
    {"delete_video_file", CommandMode::Blocking, &storage::delete_video_file},
    {"delete_thumbnail_file", CommandMode::Blocking, &storage::delete_thumbnail_file},
    {"save_video_file", CommandMode::Blocking, &storage::save_video_file},
    {"save_thumbnail_file", CommandMode::Blocking, &storage::save_thumbnail_file},
    {"start_batch_export", CommandMode::Blocking, &batch_export::start_batch_export},
    {"export_video", CommandMode::Blocking, &storage::export_video},
    {"copy_file", CommandMode::Blocking, &storage::copy_file},
    {"reveal_file_in_finder", CommandMode::Blocking, &storage::reveal_file_in_finder},
    {"log_console", CommandMode::Sync, &log_commands::log_console},
    {"log_to_file", CommandMode::Sync, &log_commands::log_to_file},
    {"get_recent_logs", CommandMode::Blocking, &log_commands::get_recent_logs},
    {"write_test_log", CommandMode::Sync, &log_commands::write_test_log},
    {"test_logging", CommandMode::Sync, &log_commands::test_logging},
    {"check_test_trigger", CommandMode::Async, &dev_commands::check_test_trigger},
    {"test_save_file_thumbnail", CommandMode::Blocking, &dev_commands::test_save_file_thumbnail},
    {"test_save_file_video", CommandMode::Blocking, &dev_commands::test_save_file_video},
    {"greet", CommandMode::Sync, &dev_commands::greet},
    {"is_debug_build", CommandMode::Sync, &dev_commands::is_debug_build},
    {"test_command", CommandMode::Sync, &dev_commands::test_command},
};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::string_view name) {
  // A linear scan of string_view comparisons against the literals, so no lookup allocates.
  for (const auto& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

void run_command(const Command& spec, fw::Invocation call, const fw::Resolver& resolver,
                 fw::AppHandle& app) {
  if (spec.mode == CommandMode::Sync) {
    // A sync body runs here, on the event loop, before this call returns, so the lambda can take
    // the arguments and app by reference.
    fw::answer_guarded(resolver, spec.name, [&] { return spec.body(call.args, app); });
    return;
  }
  // The task outlives this call, so it captures by value: the body pointer, the name (a view of a
  // literal in the static table), the arguments moved out of the call, and a copy of the resolver.
  // Only app is captured by reference.
  auto task = [body = spec.body, name = spec.name, args = std::move(call.args), resolver, &app] {
    fw::answer_guarded(resolver, name, [&] { return body(args, app); });
  };
  // Blocking goes to the blocking pool; the only remaining mode, Async, goes to the asynchronous
  // runtime.
  if (spec.mode == CommandMode::Blocking)
    app.spawn_blocking(std::move(task));
  else
    app.spawn(std::move(task));
}

bool command_dispatcher(fw::Invocation call, const fw::Resolver& resolver, fw::AppHandle& app) {
  const Command* command = find_command(call.command);
  // An unknown name returns false without touching the resolver.
  if (!command) return false;
  run_command(*command, std::move(call), resolver, app);
  return true;
}

}  // namespace quorbis
