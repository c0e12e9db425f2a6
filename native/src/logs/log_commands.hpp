#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

// The commands that connect the interface's logging with the native log: console lines on the
// standard streams, records through the logger, and reading back the newest log file.
namespace quorbis::log_commands {

// Synchronous command bodies.
fw::Result<fw::Json> log_console(const fw::Json& args, fw::AppHandle& app);
fw::Result<fw::Json> log_to_file(const fw::Json& args, fw::AppHandle& app);
fw::Result<fw::Json> get_recent_logs(const fw::Json& args, fw::AppHandle& app);
fw::Result<fw::Json> write_test_log(const fw::Json& args, fw::AppHandle& app);
fw::Result<fw::Json> test_logging(const fw::Json& args, fw::AppHandle& app);

inline constexpr std::uint64_t kDefaultRecentLines = 50;

// One console line of the interface, with its line feed, and where it goes.
struct ConsoleLine {
  bool to_stderr = false;
  std::string text;
};

// `time_of_day` is "HH:MM:SS.mmm"; `args` is empty when the page sent none.
ConsoleLine console_line(std::string_view level, std::string_view time_of_day,
                         std::string_view message, std::string_view args);

// Local time of day as "HH:MM:SS.mmm".
std::string local_time_of_day(std::chrono::system_clock::time_point when);

struct LogFile {
  std::filesystem::path path;
  // The entry's own modification time (a link is not followed).
  std::chrono::nanoseconds modified{};
};

// True when the part of `file_name` after its last dot is exactly "log"; a name whose only dot is
// its first character has no extension.
bool has_log_extension(std::string_view file_name);

// Every entry of `dir` named "*.log" whose modification time can be read, in listing order.
fw::Result<std::vector<LogFile>> list_log_files(const std::filesystem::path& dir);

// Newest first; equal times keep their order.
void sort_newest_first(std::vector<LogFile>& files);

// The newest log file of `dir`, or the error text the log commands answer with.
fw::Result<std::filesystem::path> newest_log_file(const std::filesystem::path& dir);

// The last `count` lines of `text` joined by line feeds, without a final line feed. Lines end at
// a line feed (a carriage return just before it is dropped); a final line feed does not begin
// another line.
std::string last_lines(std::string_view text, std::uint64_t count);

}  // namespace quorbis::log_commands
