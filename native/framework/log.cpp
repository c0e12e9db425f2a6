/*
 * Keeps one shared Logger behind a mutex-guarded global pointer; install opens a new one and swaps
 * it in, and each write takes its own reference first. A writer holding the old Logger can finish
 * its record while uninstall or a second install replaces it, because the shared_ptr keeps the
 * file and its mutex alive. Each record goes to standard output and to the file under that
 * Logger's own mutex.
 */
#include "log.hpp"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>

namespace fw::log {
namespace {

struct Logger {
  std::mutex mutex;
  std::ofstream file;
  std::filesystem::path path;
};

// The only process-wide state of the framework besides what the application names.
std::mutex g_install_mutex;
std::shared_ptr<Logger> g_logger;

// The pointer is copied under the lock, so the install mutex is held only for the copy and never
// during file writes.
std::shared_ptr<Logger> current() {
  std::lock_guard lock(g_install_mutex);
  return g_logger;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  // Reached only for a value outside the enum's named cases.
  return "INFO";
}

std::string format_record(std::chrono::system_clock::time_point when, std::string_view target,
                          Level level, std::string_view message) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  // gmtime_r fills a caller-owned tm, so concurrent writers never share gmtime's static buffer.
  gmtime_r(&seconds, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string record;
  // 40 bytes cover the 22-character stamp, the brackets, the level name and the space.
  record.reserve(40 + target.size() + message.size());
  record += stamp;
  record += '[';
  record += target;
  record += "][";
  record += level_name(level);
  record += "] ";
  record += message;
  return record;
}

Status install(const std::filesystem::path& dir, const std::string& file_name,
               std::uintmax_t max_bytes_at_start) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return make_error("Failed to create log directory " + quoted(dir) + ": " + ec.message());
  const auto path = dir / file_name;
  const auto size = std::filesystem::file_size(path, ec);
  // When the size cannot be read, as for a missing file, nothing is removed and the file is simply
  // opened.
  if (!ec && size > max_bytes_at_start) {
    std::filesystem::remove(path, ec);
    if (ec) return make_error("Failed to remove oversized log file " + quoted(path) + ": " + ec.message());
  }
  auto logger = std::make_shared<Logger>();
  logger->file.open(path, std::ios::app | std::ios::binary);
  if (!logger->file) return make_error("Failed to open log file " + quoted(path));
  logger->path = path;
  // The new Logger is fully opened before it is published, so no writer ever sees a half-built
  // one.
  std::lock_guard lock(g_install_mutex);
  g_logger = std::move(logger);
  return {};
}

void uninstall() {
  std::lock_guard lock(g_install_mutex);
  g_logger.reset();
}

bool installed() { return current() != nullptr; }

std::filesystem::path file_path() {
  auto logger = current();
  return logger ? logger->path : std::filesystem::path{};
}

void write(Level level, std::string_view target, std::string_view message) {
  auto logger = current();
  if (!logger) return;
  std::string line = format_record(std::chrono::system_clock::now(), target, level, message);
  line += '\n';
  std::lock_guard lock(logger->mutex);
  // Both targets are written under one lock, so lines from concurrent threads never interleave in
  // either.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  logger->file.write(line.data(), static_cast<std::streamsize>(line.size()));
  logger->file.flush();
}

std::string quoted(const std::filesystem::path& path) {
  const std::string raw = path.string();
  std::string out;
  out.reserve(raw.size() + 2);
  out += '"';
  for (const unsigned char c : raw) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace fw::log
