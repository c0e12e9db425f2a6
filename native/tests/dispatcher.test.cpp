#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using quorbis::CommandMode;

// Which commands run inside the dispatcher call and which as tasks is part of each command's
// contract with the page (a sync command blocks the event loop; an async one may block a worker).
TEST(CommandTable, HoldsEveryCommandOnceWithItsMode) {
  const std::map<std::string, CommandMode> expected = {
      {"get_settings", CommandMode::Async},
      {"update_settings", CommandMode::Async},
      {"update_setting", CommandMode::Async},
      {"get_system_performance", CommandMode::Async},
      {"get_disk_space_info", CommandMode::Async},
      {"get_video_file", CommandMode::Async},
      {"get_thumbnail_file", CommandMode::Async},
      {"get_video_path", CommandMode::Async},
      {"get_thumbnail_path", CommandMode::Async},
      {"delete_video_file", CommandMode::Async},
      {"delete_thumbnail_file", CommandMode::Async},
      {"save_video_file", CommandMode::Async},
      {"save_thumbnail_file", CommandMode::Async},
      {"start_batch_export", CommandMode::Async},
      {"export_video", CommandMode::Async},
      {"copy_file", CommandMode::Async},
      {"reveal_file_in_finder", CommandMode::Async},
      {"log_console", CommandMode::Sync},
      {"log_to_file", CommandMode::Sync},
      // Reads a whole log file, which can be large: off the loop thread.
      {"get_recent_logs", CommandMode::Async},
      {"write_test_log", CommandMode::Sync},
      {"test_logging", CommandMode::Sync},
      {"check_test_trigger", CommandMode::Async},
      {"test_save_file_thumbnail", CommandMode::Async},
      {"test_save_file_video", CommandMode::Async},
      {"greet", CommandMode::Sync},
      {"is_debug_build", CommandMode::Sync},
      {"test_command", CommandMode::Sync},
  };
  std::map<std::string, CommandMode> actual;
  for (const auto& spec : quorbis::command_table())
    EXPECT_TRUE(actual.emplace(std::string(spec.name), spec.mode).second) << spec.name;
  EXPECT_EQ(actual, expected);
}

TEST(CommandTable, MatchesNamesExactly) {
  for (const char* near_miss : {"Greet", "greet ", "gree", "greets", "GET_SETTINGS", ""})
    EXPECT_EQ(quorbis::find_command(near_miss), nullptr) << near_miss;
  ASSERT_NE(quorbis::find_command("greet"), nullptr);
}

}  // namespace
