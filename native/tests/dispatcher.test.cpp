/*
 * Tests the command table and run_command. command_table lists each command name with its
 * CommandMode. find_command looks up a name. run_command runs a body under the given mode and
 * answers through a Resolver. The tests pin the table to an exact set of names and modes, and
 * check that a body that throws answers only its own call with an error text, under every mode.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "fake_app_handle.hpp"

namespace {

using quorbis::CommandMode;

// Which commands run inside the dispatcher call and which as tasks is part of each command's
// contract with the page (a sync command holds the event loop, an async one a worker that others
// need; only a blocking one may wait on disks and programs).
TEST(CommandTable, HoldsEveryCommandOnceWithItsMode) {
  // Comparing whole maps catches a missing command, an extra one and a changed mode alike.
  const std::map<std::string, CommandMode> expected = {
      {"get_settings", CommandMode::Async},
      {"update_settings", CommandMode::Async},
      {"update_setting", CommandMode::Async},
      {"get_system_performance", CommandMode::Blocking},
      {"get_disk_space_info", CommandMode::Blocking},
      {"get_video_file", CommandMode::Blocking},
      {"get_thumbnail_file", CommandMode::Blocking},
      {"get_video_path", CommandMode::Async},
      {"get_thumbnail_path", CommandMode::Async},
      {"delete_video_file", CommandMode::Blocking},
      {"delete_thumbnail_file", CommandMode::Blocking},
      {"save_video_file", CommandMode::Blocking},
      {"save_thumbnail_file", CommandMode::Blocking},
      {"start_batch_export", CommandMode::Blocking},
      {"export_video", CommandMode::Blocking},
      {"copy_file", CommandMode::Blocking},
      {"reveal_file_in_finder", CommandMode::Blocking},
      {"log_console", CommandMode::Sync},
      {"log_to_file", CommandMode::Sync},
      // Reads a whole log file, which can be large: off the loop thread.
      {"get_recent_logs", CommandMode::Blocking},
      {"write_test_log", CommandMode::Sync},
      {"test_logging", CommandMode::Sync},
      {"check_test_trigger", CommandMode::Async},
      {"test_save_file_thumbnail", CommandMode::Blocking},
      {"test_save_file_video", CommandMode::Blocking},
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
  // Lookup is exact: a change of case, a trailing space, a prefix, a longer name and the empty
  // string all miss.
  for (const char* near_miss : {"Greet", "greet ", "gree", "greets", "GET_SETTINGS", ""})
    EXPECT_EQ(quorbis::find_command(near_miss), nullptr) << near_miss;
  ASSERT_NE(quorbis::find_command("greet"), nullptr);
}

// Bodies that throw a std::bad_alloc, a std::system_error, and a value that is not a
// std::exception at all.
fw::Result<fw::Json> throws_bad_alloc(const fw::Json&, fw::AppHandle&) { throw std::bad_alloc(); }
fw::Result<fw::Json> throws_system_error(const fw::Json&, fw::AppHandle&) {
  throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "write");
}
fw::Result<fw::Json> throws_a_number(const fw::Json&, fw::AppHandle&) { throw 7; }
fw::Result<fw::Json> answers(const fw::Json&, fw::AppHandle&) { return fw::Json("fine"); }

struct Answer {
  bool ok = false;
  fw::Json payload;
};

Answer run(const quorbis::Command& spec, fw::AppHandle& app) {
  // The promise is shared with the resolver's copy, so it stays alive on whichever thread the mode
  // runs the body.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  // The invocation carries only the command name, because the test bodies ignore their arguments.
  quorbis::run_command(spec, fw::Invocation{std::string(spec.name)},
                       fw::Resolver([promise](bool ok, fw::Json payload) {
                         promise->set_value({ok, std::move(payload)});
                       }),
                       app);
  // Reports a call that takes longer than 30 seconds to be answered, naming the command.
  EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << spec.name;
  return future.get();
}

// However the body fails, its own call gets the error and the next call is served as before.
TEST(RunCommand, AnExceptionAnswersItsOwnCallAndNothingElse) {
  FakeAppHandle app("run-command-test");
  // The expected payload is what() for standard exceptions. For the system error this is its
  // prefix followed by the error code's message. Anything else gives "unknown failure".
  const struct {
    quorbis::CommandBody body;
    const char* error;
  } failures[] = {
      {&throws_bad_alloc, "std::bad_alloc"},
      {&throws_system_error, "write: No space left on device"},
      {&throws_a_number, "unknown failure"},
  };
  // Every mode is paired with every failure, each followed by a good call, which shows that a
  // throwing body does not stop later calls from being served.
  for (const CommandMode mode : {CommandMode::Sync, CommandMode::Async, CommandMode::Blocking})
    for (const auto& failure : failures) {
      const Answer failed = run({"failing", mode, failure.body}, app);
      EXPECT_FALSE(failed.ok);
      EXPECT_EQ(failed.payload, failure.error);
      const Answer next = run({"next", mode, &answers}, app);
      EXPECT_TRUE(next.ok);
      EXPECT_EQ(next.payload, "fine");
    }
}

}  // namespace
