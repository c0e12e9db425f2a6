#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.hpp"

// The process-wide logger. Until `install` runs, records are discarded: the application's first
// lines (its banner) therefore go to standard output directly.
namespace fw::log {

enum class Level { Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

// One record: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" (UTC), without the line feed.
std::string format_record(std::chrono::system_clock::time_point when, std::string_view target,
                          Level level, std::string_view message);

inline constexpr std::uintmax_t kMaxFileBytesAtStart = 40'000;

// Installs the logger: standard output plus `<dir>/<file_name>`, opened for appending. The
// directory is created when missing; an existing file larger than `max_bytes_at_start` is deleted
// first. During the run the file grows without limit.
Status install(const std::filesystem::path& dir, const std::string& file_name,
               std::uintmax_t max_bytes_at_start = kMaxFileBytesAtStart);
// Removes the logger again (tests, and the end of the process).
void uninstall();
bool installed();
// The file the installed logger writes, or an empty path.
std::filesystem::path file_path();

// Safe from any thread; each record is written whole to both targets.
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) {
  write(Level::Error, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
  write(Level::Warn, target, message);
}
inline void info(std::string_view target, std::string_view message) {
  write(Level::Info, target, message);
}
inline void debug(std::string_view target, std::string_view message) {
  write(Level::Debug, target, message);
}
inline void trace(std::string_view target, std::string_view message) {
  write(Level::Trace, target, message);
}

// A path in the debug form used inside log lines and error texts: quoted, specials escaped.
std::string quoted(const std::filesystem::path& path);

}  // namespace fw::log
