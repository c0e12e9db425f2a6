/*
 * Tests the bodies of the log commands that the page calls. Console lines go only to standard
 * output or standard error. log_to_file sends a record through the process logger, which echoes
 * the same bytes to standard output. get_recent_logs picks the newest "*.log" entry in the
 * application log folder and returns its last lines. write_test_log appends a raw line to that
 * same file. The fixture points the logger at a separate "logger" folder, so reading the log
 * folder never picks up the logger's own output, and the last test checks how the command table
 * runs each command.
 */
#include "logs/log_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "fake_app_handle.hpp"
#include "framework/log.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace lc = quorbis::log_commands;
using testing::HasSubstr;
using testing::MatchesRegex;

// Arguments as the page sends them: numbers parsed from text are unsigned when not negative.
fw::Json page_args(const char* text) { return fw::Json::parse(text); }

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// Command bodies against temporary folders, with the process logger writing into its own folder
// so that the log directory the commands read holds only what a test puts there.
class LogCommands : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fw::log::install(app_.root() / "logger", "Quorbis.log"));
    // The log folder starts empty, which is what makes RecentLogsFailures and TestLogNeedsALogFile
    // report "No log files found".
    fs::create_directories(app_.dirs().log);
  }
  void TearDown() override { fw::log::uninstall(); }

  fs::path logger_file() const { return app_.root() / "logger" / "Quorbis.log"; }
  fs::path log_dir() const { return app_.dirs().log; }

  FakeAppHandle app_{"log-commands-test"};
};

TEST(ConsoleLine, LevelChoosesStreamAndPrefix) {
  struct Case {
    const char* level;
    const char* args;
    bool to_stderr;
    const char* text;
  };
  // Only lowercase info, warn, debug and error are upper-cased, and other level text is used as
  // given; only lowercase "error" goes to standard error; "log" has no level tag and leaves out
  // the arguments; empty arguments still leave the space after the message.
  const Case cases[] = {
      {"log", "b", false, "[JS] 09:05:07.042 a\n"},
      {"info", "b", false, "[JS:INFO] 09:05:07.042 a b\n"},
      {"warn", "b", false, "[JS:WARN] 09:05:07.042 a b\n"},
      {"debug", "b", false, "[JS:DEBUG] 09:05:07.042 a b\n"},
      {"error", "b", true, "[JS:ERROR] 09:05:07.042 a b\n"},
      {"trace", "b", false, "[JS:trace] 09:05:07.042 a b\n"},
      {"INFO", "b", false, "[JS:INFO] 09:05:07.042 a b\n"},
      {"ERROR", "b", false, "[JS:ERROR] 09:05:07.042 a b\n"},
      {"", "b", false, "[JS:] 09:05:07.042 a b\n"},
      {"info", "", false, "[JS:INFO] 09:05:07.042 a \n"},
  };
  for (const Case& c : cases) {
    const lc::ConsoleLine line = lc::console_line(c.level, "09:05:07.042", "a", c.args);
    EXPECT_EQ(line.to_stderr, c.to_stderr) << c.level;
    EXPECT_EQ(line.text, c.text) << c.level;
  }
}

TEST(ConsoleLine, TimeOfDayIsLocalWithMilliseconds) {
  const char* old_tz = ::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  ::tzset();
  // 3,723,045 ms after the epoch is 01:02:03.045 UTC, which is 03:02:03.045 two hours east; adding
  // 955 ms carries into the next second and gives ".000".
  const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(3'723'045));
  EXPECT_EQ(lc::local_time_of_day(when), "03:02:03.045");
  EXPECT_EQ(lc::local_time_of_day(when + std::chrono::milliseconds(955)), "03:02:04.000");
  // Restoring TZ, or removing it if it was unset, keeps later tests in the process on the original
  // zone.
  if (old_tz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST_F(LogCommands, ConsoleLinesGoToTheStreamsAndNeverToTheLogFile) {
  // This snapshot of the logger file proves that console commands add nothing to it.
  const auto before = read_file(logger_file());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(lc::log_console({{"level", "log"}, {"message", "a"}, {"args", "b"}}, app_));
  // A null "args" is accepted and shows up as nothing after the message, which leaves the trailing
  // space in "m \n".
  ASSERT_TRUE(lc::log_console({{"level", "info"}, {"message", "m"}, {"args", nullptr}}, app_));
  ASSERT_TRUE(lc::log_console({{"level", "error"}, {"message", "bad"}, {"args", "x"}}, app_));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_THAT(out, MatchesRegex("\\[JS\\] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} a\n"
                                "\\[JS:INFO\\] [0-9:.]{12} m \n"));
  EXPECT_THAT(err, MatchesRegex("\\[JS:ERROR\\] [0-9:.]{12} bad x\n"));
  EXPECT_EQ(read_file(logger_file()), before);
}

TEST_F(LogCommands, ConsoleArgumentsAreChecked) {
  // Argument errors follow the form "invalid args `key` for command `name`: detail", with the
  // missing key named twice.
  const auto missing = lc::log_console({{"message", "a"}}, app_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `level` for command `log_console`: command log_console missing "
            "required key level");
  // A number in "args" is refused, even though a null was accepted above.
  const auto wrong = lc::log_console({{"level", "log"}, {"message", "a"}, {"args", 3}}, app_);
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error(), HasSubstr("invalid args `args` for command `log_console`"));
}

TEST_F(LogCommands, LogToFileWritesOneRecordAtTheLevelNamedExactly) {
  // Only lowercase "error", "warn" and "info" choose their own level; any other text, including
  // upper or mixed case and "debug", is recorded at INFO.
  const std::pair<const char*, const char*> cases[] = {
      {"error", "ERROR"}, {"warn", "WARN"},  {"info", "INFO"},     {"ERROR", "INFO"},
      {"Warn", "INFO"},   {"debug", "INFO"}, {"anything", "INFO"},
  };
  for (const auto& [level, record_level] : cases) {
    testing::internal::CaptureStdout();
    // Each case compares only what it appended to the file since this size was taken.
    const auto before = read_file(logger_file()).size();
    ASSERT_TRUE(lc::log_to_file({{"level", level}, {"message", "hello"}}, app_));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string added = read_file(logger_file()).substr(before);
    EXPECT_THAT(added, MatchesRegex("\\[[0-9-]{10}\\]\\[[0-9:]{8}\\]\\[quorbis_lib\\]\\[" +
                                    std::string(record_level) + "\\] \\[JS\\] hello\n"))
        << level;
    EXPECT_EQ(out, added) << "the same record goes to standard output";
  }
}

// The cases show that last_lines ignores one final line feed, counts empty lines, drops a carriage
// return only when a line feed follows it, and joins lines with line feeds and no trailing one.
// The largest 64-bit count still returns the whole text without overflowing.
TEST(LastLines, SelectsTheTailOfTheText) {
  struct Case {
    std::string text;
    std::uint64_t count;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a\nb\nc\n", 2, "b\nc"},       // more lines than asked
      {"a\nb\nc\n", 3, "a\nb\nc"},    // exactly
      {"a\nb\nc\n", 500, "a\nb\nc"},  // fewer lines than asked
      {"a\nb\nc", 2, "b\nc"},         // no final line feed
      {"a\nb\nc\n", 0, ""},           // none asked
      {"", 5, ""},                    // empty file
      {"\n", 5, ""},                  // one empty line
      {"a\n\n\nb\n", 3, "\n\nb"},     // empty lines count
      {"a\r\nb\r\n", 5, "a\nb"},      // carriage return before a line feed dropped
      {"a\rb\nc\r", 5, "a\rb\nc\r"},  // other carriage returns kept
      {"a\nb\n\n", 1, ""},            // final empty line before the last line feed
      {"a\nb\n", 18446744073709551615ULL, "a\nb"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lc::last_lines(c.text, c.count), c.expected)
        << testing::PrintToString(c.text) << " last " << c.count;
}

TEST(LogFileNames, OnlyTheExactLogExtensionQualifies) {
  // The match is case-sensitive and needs ".log" at the very end. ".log" alone is refused while
  // "..log" is accepted, and trailing text such as ".1", "s" or a space also disqualifies a name.
  const std::pair<const char*, bool> cases[] = {
      {"Quorbis.log", true}, {"a.b.log", true}, {"..log", true},   {"c.LOG", false},
      {"notes.txt", false},  {".log", false},   {"log", false},    {"a.log.1", false},
      {"a.logs", false},     {"a.", false},     {"a.log ", false},
  };
  for (const auto& [name, qualifies] : cases)
    EXPECT_EQ(lc::has_log_extension(name), qualifies) << name;
}

TEST(LogFileNames, NewestFirstAndEqualTimesKeepTheirOrder) {
  using std::chrono::nanoseconds;
  std::vector<lc::LogFile> files = {{"a", nanoseconds(5)}, {"b", nanoseconds(9)},
                                    {"c", nanoseconds(5)}, {"d", nanoseconds(9)},
                                    {"e", nanoseconds(1)}, {"f", nanoseconds(5)}};
  // Newest first, and the order is stable: b and d share time 9 and keep their order, then a, c
  // and f share time 5, then e.
  lc::sort_newest_first(files);
  std::vector<std::string> order;
  for (const auto& file : files) order.push_back(file.path.string());
  EXPECT_EQ(order, (std::vector<std::string>{"b", "d", "a", "c", "f", "e"}));
}

TEST_F(LogCommands, RecentLogsComeFromTheNewestLogFile) {
  const auto now = fs::file_time_type::clock::now();
  write_file(log_dir() / "a.log", "old\n");
  write_file(log_dir() / "b.log", "new 1\nnew 2\n");
  write_file(log_dir() / "c.LOG", "upper\n");
  write_file(log_dir() / "notes.txt", "notes\n");
  fs::create_directories(log_dir() / "folder.d");
  // c.LOG and notes.txt are the newest but do not qualify, and the folder named folder.d has no
  // .log name, so the newer of the two .log files, b.log, is read.
  fs::last_write_time(log_dir() / "a.log", now - std::chrono::hours(24));
  fs::last_write_time(log_dir() / "b.log", now - std::chrono::hours(1));
  fs::last_write_time(log_dir() / "c.LOG", now);
  fs::last_write_time(log_dir() / "notes.txt", now);

  const auto answer = lc::get_recent_logs(fw::Json::object(), app_);
  ASSERT_TRUE(answer) << answer.error();
  // With no "lines" argument both lines come back, and the final line feed is dropped.
  EXPECT_EQ(*answer, "new 1\nnew 2");

  // Any kind of entry named "*.log" qualifies, even one that cannot be read as a file.
  fs::create_directories(log_dir() / "newest.log");
  // The folder is made the newest entry, so it is chosen and the read fails with the system's own
  // text, after the quoted path.
  fs::last_write_time(log_dir() / "newest.log", now);
  const auto folder = lc::get_recent_logs(fw::Json::object(), app_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Failed to read log file " + fw::log::quoted(log_dir() / "newest.log") +
                                ": Is a directory");
}

TEST_F(LogCommands, RecentLogsLineCountArgument) {
  write_file(log_dir() / "Quorbis.log", numbered_lines(120));
  std::string last_fifty;
  for (int i = 71; i <= 120; ++i)
    last_fifty += (i == 71 ? "" : "\n") + std::string("line ") + std::to_string(i);

  struct Case {
    fw::Json args;
    bool ok;
    std::string expected;
  };
  // A missing or null "lines" gives the last fifty, 0 gives empty text, and 500 gives the whole
  // file without its final line feed. A negative, fractional or string value is refused with
  // wording that expects a u64.
  const std::vector<Case> cases = {
      {fw::Json::object(), true, last_fifty},
      {page_args(R"({"lines":null})"), true, last_fifty},
      {page_args(R"({"lines":2})"), true, "line 119\nline 120"},
      {page_args(R"({"lines":0})"), true, ""},
      {page_args(R"({"lines":500})"), true,
       read_file(log_dir() / "Quorbis.log")
           .substr(0, read_file(log_dir() / "Quorbis.log").size() - 1)},
      {page_args(R"({"lines":-1})"), false,
       "invalid args `lines` for command `get_recent_logs`: invalid value: integer `-1`, "
       "expected u64"},
      {page_args(R"({"lines":2.5})"), false,
       "invalid args `lines` for command `get_recent_logs`: invalid type: floating point "
       "`2.5`, expected u64"},
      {page_args(R"({"lines":"3"})"), false,
       "invalid args `lines` for command `get_recent_logs`: invalid type: string \"3\", "
       "expected u64"},
  };
  for (const Case& c : cases) {
    const auto answer = lc::get_recent_logs(c.args, app_);
    ASSERT_EQ(answer.ok(), c.ok) << c.args;
    EXPECT_EQ(answer.ok() ? answer->get<std::string>() : answer.error(), c.expected) << c.args;
  }
}

TEST_F(LogCommands, RecentLogsFailures) {
  const auto empty = lc::get_recent_logs(fw::Json::object(), app_);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "No log files found");

  // One line that is not valid UTF-8 makes the whole read fail, even though the last line asked
  // for could be read.
  write_file(log_dir() / "Quorbis.log", "ok\n\xff\xfe\n");
  const auto binary = lc::get_recent_logs(fw::Json::object(), app_);
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error(), "Failed to read log file " +
                                fw::log::quoted(log_dir() / "Quorbis.log") +
                                ": stream did not contain valid UTF-8");

  // With the folder itself gone the message is about the folder, not the "No log files found" seen
  // for an empty one.
  fs::remove_all(log_dir());
  const auto missing = lc::get_recent_logs(fw::Json::object(), app_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to read log directory: No such file or directory");
}

TEST_F(LogCommands, TestLogLineIsAppendedToTheNewestFileOnly) {
  write_file(log_dir() / "old.log", "old\n");
  write_file(log_dir() / "Quorbis.log", "first\n");
  // old.log is made two hours older, so Quorbis.log is the newest file and the only one written.
  fs::last_write_time(log_dir() / "old.log",
                      fs::file_time_type::clock::now() - std::chrono::hours(2));

  testing::internal::CaptureStdout();
  const auto answer = lc::write_test_log({{"message", "hello \"there\""}}, app_);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Test log written to " + fw::log::quoted(log_dir() / "Quorbis.log"));
  // The line is appended with only the "[TEST_LOG]" prefix, with no date or level, and its quotes
  // are not escaped.
  EXPECT_EQ(read_file(log_dir() / "Quorbis.log"), "first\n[TEST_LOG] hello \"there\"\n");
  EXPECT_EQ(read_file(log_dir() / "old.log"), "old\n");
  EXPECT_EQ(out, "") << "the line bypasses the logger";

  // The appended line is what get_recent_logs then returns as the last line.
  const auto recent = lc::get_recent_logs(page_args(R"({"lines":1})"), app_);
  ASSERT_TRUE(recent);
  EXPECT_EQ(*recent, "[TEST_LOG] hello \"there\"");
}

TEST_F(LogCommands, TestLogNeedsALogFile) {
  const auto none = lc::write_test_log({{"message", "x"}}, app_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No log files found");
  // The log folder is still empty here, yet the error names the missing key, so arguments are
  // checked before any log file is looked for.
  const auto no_message = lc::write_test_log(fw::Json::object(), app_);
  ASSERT_FALSE(no_message);
  EXPECT_THAT(no_message.error(), HasSubstr("missing required key message"));
}

TEST_F(LogCommands, TestLoggingWritesEveryLevelThenThreePrintedLines) {
  const auto before = read_file(logger_file()).size();
  testing::internal::CaptureStdout();
  const auto answer = lc::test_logging(fw::Json::object(), app_);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "Logging test complete! Check logs for [LOG_TEST] entries.");

  const std::string rule = "[LOG_TEST] =========================================";
  // Six records are expected in the file, in this order: the opening rule at INFO and the closing
  // one at ERROR, with one message at each level in between.
  const std::vector<std::pair<std::string, std::string>> records = {
      {"DEBUG", "[LOG_TEST] This is a DEBUG message"},
      {"INFO", rule},
      {"INFO", "[LOG_TEST] ✅ LOGGING TEST - INFO level works!"},
      {"WARN", "[LOG_TEST] ⚠️  LOGGING TEST - WARN level works!"},
      {"ERROR", "[LOG_TEST] ❌ LOGGING TEST - ERROR level works!"},
      {"ERROR", rule},
  };
  std::istringstream file_lines(read_file(logger_file()).substr(before));
  std::string line;
  for (const auto& [level, message] : records) {
    ASSERT_TRUE(std::getline(file_lines, line));
    EXPECT_TRUE(line.ends_with("][quorbis_lib][" + level + "] " + message)) << line;
  }
  // The three printed lines never reach the logger file, so nothing follows the six records.
  EXPECT_FALSE(std::getline(file_lines, line)) << "nothing more in the file: " << line;

  std::istringstream out_lines(out);
  std::vector<std::string> printed;
  while (std::getline(out_lines, line)) printed.push_back(line);
  // Nine lines in all: the logger's echo of the six records first, then the three printed lines,
  // which are the ones checked.
  ASSERT_EQ(printed.size(), 9U);
  EXPECT_EQ(
      std::vector<std::string>(printed.begin() + 6, printed.end()),
      (std::vector<std::string>{rule, "[LOG_TEST] ✅ PRINTLN TEST - This should appear!", rule}));
}

TEST(LogCommandTable, OnlyTheLogReaderLeavesTheLoopThread) {
  const std::pair<const char*, quorbis::CommandMode> modes[] = {
      {"log_console", quorbis::CommandMode::Sync},
      {"log_to_file", quorbis::CommandMode::Sync},
      // A large log would stall every other call while it is read.
      {"get_recent_logs", quorbis::CommandMode::Blocking},
      {"write_test_log", quorbis::CommandMode::Sync},
      {"test_logging", quorbis::CommandMode::Sync},
  };
  for (const auto& [name, mode] : modes) {
    const quorbis::Command* command = quorbis::find_command(name);
    // find_command gives null for an unknown name, so this stops the case before mode is read.
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->mode, mode) << name;
  }
}

}  // namespace
