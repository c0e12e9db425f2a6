/*
 * Tests the developer commands: check_test_trigger and the two commands that save a test file into
 * the videos or thumbnails folder. They run either through the dispatcher via call_command, which
 * yields an ok flag and payload, or by calling the command bodies directly, which yields the raw
 * Result error. A test-errors.json file in the app data folder acts as a one-shot trigger: the
 * command removes it, then rewrites settings.json with telemetryEnabled and diagnosticsModalShown
 * set to true. The rewritten file has sorted keys, two-space indentation and no trailing newline.
 * Log output is checked through LogTail marks taken before each step.
 */
#include "developer/dev_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "command_call.hpp"
#include "fake_app_handle.hpp"
#include "settings/settings_store.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace dev = quorbis::dev_commands;
using testing::HasSubstr;

// The paths all hang off the fake handle's data folder. The log member marks the log's size when
// the fixture is built, so log.contains sees only lines written during this test.
class DevCommands : public testing::Test {
 protected:
  fs::path data() const { return app.dirs().data; }
  fs::path trigger() const { return data() / "test-errors.json"; }
  fs::path settings_file() const { return data() / "settings.json"; }

  FakeAppHandle app{"dev-commands-test"};
  LogTail log;
};

// Runs twice, first with no data folder at all and then with a settings file present. Both times
// the answer is false and nothing on disk changes.
TEST_F(DevCommands, WithoutTriggerNothingChanges) {
  const std::string untouched = "{\"telemetryEnabled\": false}";
  for (const bool settings_exist : {false, true}) {
    if (settings_exist) write_file(settings_file(), untouched);
    const CommandAnswer answer = call_command(app, "check_test_trigger");
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, false);
    if (settings_exist) {
      EXPECT_EQ(read_file(settings_file()), untouched);
    } else {
      // The check only reads: without a trigger, it does not even create the data folder.
      EXPECT_FALSE(fs::exists(data())) << "nothing is created";
    }
  }
  // These lines are checked once after both rounds, against the fixture-wide log mark.
  EXPECT_TRUE(log.contains("[quorbis_lib][INFO] [TEST] check_test_trigger called\n"));
  EXPECT_TRUE(
      log.contains("[TEST] Looking for trigger file at: " + fw::log::quoted(trigger()) + "\n"));
  EXPECT_TRUE(log.contains("[TEST] File exists: false\n"));
}

// Each case gives the settings text before the trigger fires and the exact text expected after. A
// missing file or broken JSON becomes an object holding only the two flags. Nested objects are
// sorted too while arrays keep their order, and 1.0 and null survive unchanged. A non-object top
// level is reformatted but gets no flags.
TEST_F(DevCommands, TriggerRewritesTheSettingsSortedWithBothFlagsSet) {
  const struct {
    const char* name;
    std::optional<std::string> before;  // nullopt: no settings file
    std::string after;
  } cases[] = {
      {"no settings file", std::nullopt,
       "{\n  \"diagnosticsModalShown\": true,\n  \"telemetryEnabled\": true\n}"},
      {"not JSON", "{oops",
       "{\n  \"diagnosticsModalShown\": true,\n  \"telemetryEnabled\": true\n}"},
      {"every member kept, keys sorted at every level",
       R"({"telemetryEnabled": false, "videoQuality": "ultra", "frameRate": 30,
           "autoplayVideoOnPreview": false, "defaultPlaybackSpeed": 1.0, "zeta": {"b": 1, "a": [2, 1]},
           "activeListId": "list", "Zulu": null})",
       "{\n"
       "  \"Zulu\": null,\n"
       "  \"activeListId\": \"list\",\n"
       "  \"autoplayVideoOnPreview\": false,\n"
       "  \"defaultPlaybackSpeed\": 1.0,\n"
       "  \"diagnosticsModalShown\": true,\n"
       "  \"frameRate\": 30,\n"
       "  \"telemetryEnabled\": true,\n"
       "  \"videoQuality\": \"ultra\",\n"
       "  \"zeta\": {\n"
       "    \"a\": [\n"
       "      2,\n"
       "      1\n"
       "    ],\n"
       "    \"b\": 1\n"
       "  }\n"
       "}"},
      {"not an object: left as it is", "[1, 2]", "[\n  1,\n  2\n]"},
  };
  // Each case starts from an empty data folder and takes its own LogTail, so its log checks cannot
  // be satisfied by an earlier case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data());
    // Only the trigger's existence matters, not its content.
    write_file(trigger(), "anything");
    if (c.before) write_file(settings_file(), *c.before);
    const LogTail since;
    const CommandAnswer answer = call_command(app, "check_test_trigger");
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, true);
    // The trigger is consumed, so a second call would answer false.
    EXPECT_FALSE(fs::exists(trigger()));
    EXPECT_EQ(read_file(settings_file()), c.after);
    EXPECT_TRUE(since.contains("[TEST] File exists: true\n"));
    EXPECT_TRUE(since.contains("[TEST] Found and removed test-errors trigger file\n"));
    EXPECT_TRUE(
        since.contains("[TEST] Ensured telemetry enabled and diagnostics modal dismissed\n"));
  }
}

// Twelve members plus the added diagnosticsModalShown make thirteen keys in the output.
TEST_F(DevCommands, SettingsWithTwelveMembersKeepThemAllInAlphabeticalOrder) {
  write_file(trigger(), "");
  write_file(settings_file(), R"({
    "telemetryEnabled": false, "showVideoCountForToday": true, "autoplayVideoOnPreview": false,
    "showPhysioBookmarks": true, "defaultPlaybackSpeed": 1.5, "frameRate": 30,
    "videoQuality": "high", "recordingEngine": "mediarecorder", "recordingCodec": "vp9",
    "recordingResolution": "720p", "hardwareAcceleration": "prefer-software",
    "recordingBitrateMbps": 8})");
  const CommandAnswer answer = call_command(app, "check_test_trigger");
  ASSERT_TRUE(answer.ok) << answer.payload;

  const std::string text = read_file(settings_file());
  std::vector<std::string> keys;
  // The pattern matches only keys that follow a newline and exactly two spaces, which picks out
  // the top-level members of the pretty-printed file.
  const std::regex key(R"re(\n  "([A-Za-z]+)": )re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), key); it != std::sregex_iterator();
       ++it)
    keys.push_back((*it)[1]);
  EXPECT_THAT(keys,
              testing::ElementsAre("autoplayVideoOnPreview", "defaultPlaybackSpeed",
                                   "diagnosticsModalShown", "frameRate", "hardwareAcceleration",
                                   "recordingBitrateMbps", "recordingCodec", "recordingEngine",
                                   "recordingResolution", "showPhysioBookmarks",
                                   "showVideoCountForToday", "telemetryEnabled", "videoQuality"));
  EXPECT_FALSE(text.ends_with("\n"));

  // The settings store reads the sorted file as a good one.
  auto settings = quorbis::settings::get_settings(app);
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->telemetryEnabled);
  EXPECT_TRUE(settings->diagnosticsModalShown);
  EXPECT_EQ(settings->recordingCodec, "vp9");
  // The load leaves the file byte for byte as the command wrote it.
  EXPECT_EQ(read_file(settings_file()), text) << "not rewritten by the load";
}

// A folder with a child sits where settings.json belongs, so replacing it fails with
// is_a_directory. The trigger has already been removed by then, so the second call finds no
// trigger and answers false: a failed rewrite is not retried.
TEST_F(DevCommands, FailureAfterTheTriggerIsGoneAnswersFalseNextTime) {
  write_file(trigger(), "");
  fs::create_directories(settings_file() / "inside");  // cannot be replaced
  CommandAnswer answer = call_command(app, "check_test_trigger");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "Failed to write settings: " +
                                std::make_error_code(std::errc::is_a_directory).message());
  answer = call_command(app, "check_test_trigger");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload, false);
}

// A non-empty folder at the trigger path cannot be removed. Because removal comes before the
// settings write, no settings file is created.
TEST_F(DevCommands, TriggerThatCannotBeRemovedIsAnError) {
  fs::create_directories(trigger() / "inside");
  const CommandAnswer answer = call_command(app, "check_test_trigger");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "Failed to remove trigger file: " +
                                std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_FALSE(fs::exists(settings_file()));
}

// One thread runs the trigger body directly while eight threads each update one setting. After all
// threads join, every update and both flags must be present, so neither side's read-modify-write
// overwrote the other's. The flag triggered is written by one thread and read only after the join.
TEST_F(DevCommands, TriggerBesideConcurrentSettingChangesLosesNothing) {
  write_file(trigger(), "");
  const std::pair<const char*, fw::Json> changes[] = {{"frameRate", 30},
                                                      {"videoQuality", "high"},
                                                      {"showPhysioBookmarks", true},
                                                      {"recordingCodec", "h264"},
                                                      {"recordingBitrateMbps", 5},
                                                      {"activeListId", "a"},
                                                      {"recordingEngine", "mediarecorder"},
                                                      {"recordingResolution", "360p"}};
  std::vector<std::thread> threads;
  bool triggered = false;
  threads.emplace_back([&] {
    auto answer = dev::check_test_trigger(fw::Json::object(), app);
    triggered = answer && *answer == true;
  });
  for (const auto& [key, value] : changes)
    threads.emplace_back([&, key = key, value = value] {
      EXPECT_TRUE(quorbis::settings::update_setting(app, key, value)) << key;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(triggered);

  auto settings = quorbis::settings::get_settings(app);
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->telemetryEnabled);
  EXPECT_TRUE(settings->diagnosticsModalShown);
  EXPECT_EQ(settings->frameRate, 30U);
  EXPECT_EQ(settings->videoQuality, "high");
  EXPECT_TRUE(settings->showPhysioBookmarks);
  EXPECT_EQ(settings->recordingCodec, "h264");
  EXPECT_EQ(settings->recordingBitrateMbps, 5U);
  EXPECT_EQ(settings->activeListId, "a");
  EXPECT_EQ(settings->recordingEngine, "mediarecorder");
  EXPECT_EQ(settings->recordingResolution, "360p");
}

// One row per media command: its name, its body for direct calls, the folder under the data
// directory, and the exact log lines and answer texts the tests expect.
struct MediaCommand {
  const char* command;
  fw::Result<fw::Json> (*body)(const fw::Json&, fw::AppHandle&);
  const char* folder;
  const char* start_line;
  const char* folder_line;
  const char* created_line;
  const char* success_text;
  const char* creation_error;
};

const MediaCommand kMediaCommands[] = {
    {"test_save_file_video", &dev::test_save_file_video, "videos",
     "[TEST_FILE] Starting video directory file save test...\n",
     "[TEST_FILE] Videos directory path: ", "[TEST_FILE] ✅ Created/verified videos directory\n",
     "✅ Successfully saved test file to video directory!\nPath: ",
     "Failed to create videos directory: "},
    {"test_save_file_thumbnail", &dev::test_save_file_thumbnail, "thumbnails",
     "[TEST_FILE] Starting thumbnail directory file save test...\n",
     "[TEST_FILE] Thumbnails directory path: ",
     "[TEST_FILE] ✅ Created/verified thumbnails directory\n",
     "✅ Successfully saved test file to thumbnail directory!\nPath: ",
     "Failed to create thumbnails directory: "},
};

// The file holds "Test file created at: " with a millisecond timestamp, then a line naming the
// folder. A second call must replace a file already there.
TEST_F(DevCommands, TestFileIsWrittenAndReplacedWithANewTimeStamp) {
  for (const MediaCommand& c : kMediaCommands) {
    SCOPED_TRACE(c.command);
    const fs::path folder = data() / c.folder;
    const fs::path target = folder / "test-file.txt";
    const LogTail since;
    const CommandAnswer first = call_command(app, c.command);
    ASSERT_TRUE(first.ok) << first.payload;
    EXPECT_EQ(first.payload, c.success_text + fw::log::quoted(target));
    const std::string content = read_file(target);
    const std::string directory_line = "\nDirectory: " + fw::log::quoted(folder);
    ASSERT_TRUE(content.ends_with(directory_line)) << content;
    EXPECT_TRUE(std::regex_match(
        content.substr(0, content.size() - directory_line.size()),
        std::regex(R"(Test file created at: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")))
        << content;

    // Every expected line is logged at INFO level with the "[quorbis_lib][INFO] " prefix.
    for (const std::string& line :
         {std::string(c.start_line),
          "[TEST_FILE] App data directory: " + fw::log::quoted(data()) + "\n",
          c.folder_line + fw::log::quoted(folder) + "\n", std::string(c.created_line),
          "[TEST_FILE] Attempting to write test file to: " + fw::log::quoted(target) + "\n",
          std::string("[TEST_FILE] Trying to save file...\n"),
          "[TEST_FILE] ✅ Successfully wrote test file to " + fw::log::quoted(target) + "\n",
          std::string("[TEST_FILE] ✅ File save operation completed successfully\n")})
      EXPECT_TRUE(since.contains("[quorbis_lib][INFO] " + line)) << line;

    // A second call replaces what is there.
    write_file(target, "left from before");
    ASSERT_TRUE(call_command(app, c.command).ok);
    EXPECT_TRUE(read_file(target).ends_with(directory_line));
  }
}

// Two failure set-ups per command: a file where the folder belongs makes folder creation fail with
// not_a_directory, then a folder where the file belongs makes the write fail with is_a_directory.
// The second answer combines a summary line, the cause and an "Error type" detail over three
// lines.
TEST_F(DevCommands, TestFileFailuresAreLoggedAndAnswered) {
  const std::string not_a_directory = std::make_error_code(std::errc::not_a_directory).message();
  const std::string is_a_directory = std::make_error_code(std::errc::is_a_directory).message();
  for (const MediaCommand& c : kMediaCommands) {
    SCOPED_TRACE(c.command);
    fs::remove_all(data());

    // A file where the folder belongs.
    write_file(data() / c.folder, "");
    // Calling the body directly, not through the dispatcher, gives the Result so that error() can
    // be compared as plain text.
    auto answer = c.body(fw::Json::object(), app);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.creation_error + not_a_directory);
    EXPECT_TRUE(log.contains("[ERROR] [TEST_FILE] ❌ " + answer.error() + "\n"));

    // A folder where the file belongs.
    fs::remove(data() / c.folder);
    const fs::path target = data() / c.folder / "test-file.txt";
    fs::create_directories(target / "inside");
    const LogTail since;
    answer = c.body(fw::Json::object(), app);
    ASSERT_FALSE(answer);
    const std::string what = "Failed to write test file: " + is_a_directory;
    const std::string details = "Error: " + is_a_directory + " (Error type: IsADirectory)";
    EXPECT_EQ(answer.error(), "❌ Failed to save test file:\n" + what + "\n" + details);
    const std::string expected_lines = "[ERROR] [TEST_FILE] ❌ " + what + "\n";
    EXPECT_THAT(since.text(), HasSubstr(expected_lines));
    EXPECT_THAT(since.text(), HasSubstr("[ERROR] [TEST_FILE] ❌ File save operation failed\n"));
    EXPECT_THAT(since.text(), HasSubstr("[ERROR] [TEST_FILE] Error details: " + details + "\n"));
    EXPECT_THAT(since.text(),
                HasSubstr("[ERROR] [TEST_FILE] Target path: " + fw::log::quoted(target) + "\n"));
    EXPECT_THAT(since.text(), HasSubstr("[ERROR] [TEST_FILE] Directory exists: true\n"));
  }
}

// With HOME and XDG_DATA_HOME unset, the data folder cannot be resolved, and all three commands
// answer with the same error text. The variables stay unset for the rest of the process.
TEST_F(DevCommands, UnresolvableDataDirectory) {
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  const std::string error =
      "Failed to get app data dir: \"cannot find the home directory: HOME is not set\"";
  const CommandAnswer trigger_answer = call_command(app, "check_test_trigger");
  EXPECT_FALSE(trigger_answer.ok);
  EXPECT_EQ(trigger_answer.payload, error);
  for (const MediaCommand& c : kMediaCommands) {
    auto answer = c.body(fw::Json::object(), app);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), error);
  }
  // The media commands also log the failure under TEST_FILE at ERROR level.
  EXPECT_TRUE(log.contains("[ERROR] [TEST_FILE] ❌ " + error + "\n"));
}

}  // namespace
