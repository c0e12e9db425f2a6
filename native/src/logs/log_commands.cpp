/*
 * Implements the page's logging commands: console lines to standard output or error, records
 * through the framework logger, and reading or appending to the newest log file. The readers share
 * one path. list_log_files collects ".log" entries with their own modification times,
 * sort_newest_first orders them, and newest_log_file takes the first. get_recent_logs then reads
 * that file whole, checks it is strict UTF-8 and keeps its last lines. console_line,
 * local_time_of_day and last_lines are pure helpers the commands call.
 */
#include "logs/log_commands.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <system_error>

#include "framework/args.hpp"
#include "framework/log.hpp"

namespace quorbis::log_commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "quorbis_lib";
constexpr std::string_view kRule = "=========================================";

// The system's message for an errno value, used in error texts.
std::string system_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

std::optional<std::chrono::nanoseconds> own_modification_time(const fs::path& path) {
  struct stat info {};
  // lstat reads a link's own time, not its target's; an entry that cannot be read gives nothing
  // and is skipped by the caller.
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
#ifdef __APPLE__
  // The nanosecond time field is named differently on Apple platforms.
  const timespec& t = info.st_mtimespec;
#else
  const timespec& t = info.st_mtim;
#endif
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong three- and four-byte forms, surrogates and values above U+10FFFF are rejected; ED
    // A0 80 decodes to U+D800 and fails here.
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += length;
  }
  return true;
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The whole file, or the system's error text.
fw::Result<std::string> read_whole(const fs::path& path) {
  // Read in chunks until fread returns 0; ferror then tells a read error from the end of the file.
  const File file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return fw::make_error(system_text(errno));
  std::string text;
  char buffer[16384];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get()))
    text.append(buffer, got);
  if (std::ferror(file.get())) return fw::make_error(system_text(errno));
  return text;
}

void write_whole(std::FILE* stream, const std::string& text) {
  // One call, so a line never interleaves with the logger's records.
  std::fwrite(text.data(), 1, text.size(), stream);
  // Flushed so the line appears at once.
  std::fflush(stream);
}

}  // namespace

// Level "warn", time "09:15:02.123", message "m" and args "x" give "[JS:WARN] 09:15:02.123 m x\n".
// Level "log" gives "[JS] " and drops the args, and an unknown level such as "trace" gives
// "[JS:trace] ".
ConsoleLine console_line(std::string_view level, std::string_view time_of_day,
                         std::string_view message, std::string_view args) {
  ConsoleLine line;
  if (level == "log") {
    line.text = "[JS] ";
  } else {
    if (level == "info") {
      line.text = "[JS:INFO] ";
    } else if (level == "warn") {
      line.text = "[JS:WARN] ";
    } else if (level == "debug") {
      line.text = "[JS:DEBUG] ";
    } else if (level == "error") {
      line.text = "[JS:ERROR] ";
      // Only "error" goes to standard error.
      line.to_stderr = true;
    } else {
      line.text = "[JS:";
      line.text += level;
      line.text += "] ";
    }
  }
  line.text += time_of_day;
  line.text += ' ';
  line.text += message;
  if (level != "log") {
    line.text += ' ';
    line.text += args;
  }
  line.text += '\n';
  return line;
}

// Formats local hours, minutes and seconds with milliseconds, as in "09:15:02.123".
std::string local_time_of_day(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()) %
                std::chrono::seconds(1);
  // The remainder is negative for times before the epoch, so one second is added to bring it into
  // 0..999.
  if (millis.count() < 0) millis += std::chrono::seconds(1);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis.count()));
  return text;
}

// "app.log" matches; ".log", "app.log.1" and "app.LOG" do not, since a leading dot does not count
// and the comparison is case-sensitive.
bool has_log_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return file_name.substr(dot + 1) == "log";
}

fw::Result<std::vector<LogFile>> list_log_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // Only a failure to open the directory is an error; an error while iterating ends the loop and
  // keeps the files already found.
  if (ec) return fw::make_error("Failed to read log directory: " + ec.message());
  std::vector<LogFile> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (!has_log_extension(path.filename().string())) continue;
    const auto modified = own_modification_time(path);
    if (!modified) continue;
    files.push_back({path, *modified});
  }
  return files;
}

void sort_newest_first(std::vector<LogFile>& files) {
  // Stable, so files with equal times keep their directory order.
  std::stable_sort(files.begin(), files.end(),
                   [](const LogFile& a, const LogFile& b) { return a.modified > b.modified; });
}

fw::Result<fs::path> newest_log_file(const fs::path& dir) {
  auto files = list_log_files(dir);
  if (!files) return std::move(files).take_error();
  // An existing directory with no readable ".log" entry gives this error.
  if (files->empty()) return fw::make_error("No log files found");
  sort_newest_first(*files);
  return files->front().path;
}

// "a\nb\nc\n" with count 2 gives "b\nc"; a trailing newline adds no empty line. A count of 0 gives
// an empty string, and a count beyond the line total keeps every line.
std::string last_lines(std::string_view text, std::uint64_t count) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    // A carriage return before the newline is dropped, so CRLF files give the same lines.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(count, lines.size()));
  std::string joined;
  // keep is at most the line total, so the subtraction cannot wrap.
  for (std::size_t i = lines.size() - keep; i < lines.size(); ++i) {
    if (i != lines.size() - keep) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

fw::Result<fw::Json> log_console(const fw::Json& args, fw::AppHandle& /*app*/) {
  auto level = fw::args::required<std::string>(args, "log_console", "level");
  if (!level) return std::move(level).take_error();
  auto message = fw::args::required<std::string>(args, "log_console", "message");
  if (!message) return std::move(message).take_error();
  // The optional "args" is read here, but its type is still checked; when absent it becomes an
  // empty string.
  auto extra = fw::args::optional<std::string>(args, "log_console", "args");
  if (!extra) return std::move(extra).take_error();

  const ConsoleLine line = console_line(*level, local_time_of_day(std::chrono::system_clock::now()),
                                        *message, extra->value_or(""));
  write_whole(line.to_stderr ? stderr : stdout, line.text);
  return fw::Json(nullptr);
}

fw::Result<fw::Json> log_to_file(const fw::Json& args, fw::AppHandle& /*app*/) {
  auto level = fw::args::required<std::string>(args, "log_to_file", "level");
  if (!level) return std::move(level).take_error();
  auto message = fw::args::required<std::string>(args, "log_to_file", "message");
  if (!message) return std::move(message).take_error();

  // Only "error" and "warn" keep their level; anything else, "debug" included, is recorded as
  // Info.
  const fw::log::Level record_level = *level == "error"  ? fw::log::Level::Error
                                      : *level == "warn" ? fw::log::Level::Warn
                                                         : fw::log::Level::Info;
  fw::log::write(record_level, kTarget, "[JS] " + *message);
  return fw::Json(nullptr);
}

fw::Result<fw::Json> get_recent_logs(const fw::Json& args, fw::AppHandle& app) {
  // A missing "lines" falls back to kDefaultRecentLines.
  auto count = fw::args::optional<std::uint64_t>(args, "get_recent_logs", "lines");
  if (!count) return std::move(count).take_error();

  auto path = newest_log_file(app.dirs().log);
  if (!path) return std::move(path).take_error();

  auto text = read_whole(*path);
  if (!text)
    return fw::make_error("Failed to read log file " + fw::log::quoted(*path) + ": " +
                          text.error());
  // The whole file is refused when any byte sequence is invalid, not only the returned lines.
  if (!valid_utf8(*text))
    return fw::make_error("Failed to read log file " + fw::log::quoted(*path) +
                          ": stream did not contain valid UTF-8");
  return fw::Json(last_lines(*text, count->value_or(kDefaultRecentLines)));
}

fw::Result<fw::Json> write_test_log(const fw::Json& args, fw::AppHandle& app) {
  auto message = fw::args::required<std::string>(args, "write_test_log", "message");
  if (!message) return std::move(message).take_error();

  auto path = newest_log_file(app.dirs().log);
  if (!path) return std::move(path).take_error();

  // A second handle beside the logger's: both append, so neither overwrites the other.
  const File file(std::fopen(path->c_str(), "a"), &std::fclose);
  if (!file)
    return fw::make_error("Failed to open log file " + fw::log::quoted(*path) + ": " +
                          system_text(errno));
  // A single write of the whole line followed by a flush; a short write or a failed flush reports
  // errno.
  const std::string line = "[TEST_LOG] " + *message + "\n";
  if (std::fwrite(line.data(), 1, line.size(), file.get()) != line.size() ||
      std::fflush(file.get()) != 0)
    return fw::make_error("Failed to write to log file: " + system_text(errno));
  return fw::Json("Test log written to " + fw::log::quoted(*path));
}

fw::Result<fw::Json> test_logging(const fw::Json& /*args*/, fw::AppHandle& /*app*/) {
  // The rule brackets the test records in both the log and the console output.
  const std::string rule = "[LOG_TEST] " + std::string(kRule);
  fw::log::debug(kTarget, "[LOG_TEST] This is a DEBUG message");
  fw::log::info(kTarget, rule);
  fw::log::info(kTarget, "[LOG_TEST] ✅ LOGGING TEST - INFO level works!");
  fw::log::warn(kTarget, "[LOG_TEST] ⚠️  LOGGING TEST - WARN level works!");
  fw::log::error(kTarget, "[LOG_TEST] ❌ LOGGING TEST - ERROR level works!");
  fw::log::error(kTarget, rule);
  // Written to standard output as one block, next to the logger's records.
  write_whole(stdout, rule + "\n[LOG_TEST] ✅ PRINTLN TEST - This should appear!\n" + rule + "\n");
  return fw::Json("Logging test complete! Check logs for [LOG_TEST] entries.");
}

}  // namespace quorbis::log_commands
