/*
 * Finds the per-user folders and the running executable from the environment and the file system,
 * reporting each failure as an error Result rather than an exception. home_dir and
 * check_identifier check the inputs, and base_dir picks an absolute XDG variable or else a folder
 * below HOME. app_dirs and desktop_dir build their answers from these, and desktop_dir also reads
 * the user-dirs.dirs file on Linux.
 */
#include "paths.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "text.hpp"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace fw {
namespace {

namespace fs = std::filesystem;

Result<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  // Only a non-empty absolute HOME is accepted, so no derived folder can depend on the working
  // directory.
  if (home == nullptr || *home == '\0')
    return make_error("cannot find the home directory: HOME is not set");
  fs::path path(home);
  if (!path.is_absolute())
    return make_error("cannot find the home directory: HOME is not an absolute path");
  return path;
}

Status check_identifier(std::string_view identifier) {
  // The three-character view holds the NUL explicitly, because a plain literal would end at it. So
  // "com.example.app" passes, while "a/b", "a\b", "." and ".." are refused.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return make_error("invalid application identifier \"" + std::string(identifier) + "\"");
  return {};
}

#ifndef __APPLE__

// A relative value is ignored, as the base-directory convention requires.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

Result<fs::path> base_dir(const char* variable, const char* below_home) {
  // HOME is read only when the variable is unset, empty or relative, so an absolute XDG value
  // works even without HOME.
  if (auto path = absolute_env(variable)) return *std::move(path);
  auto home = home_dir();
  if (!home) return home;
  return *home / below_home;
}

// The file is written for a shell to source: KEY="value", where the value is absolute or starts
// with "$HOME". Lines of any other shape are skipped; the last valid assignment wins, as it would
// in the shell.
std::optional<fs::path> desktop_from_user_dirs(const fs::path& file, const fs::path& home) {
  std::ifstream in(file);
  // A missing or unreadable file gives nullopt, and the caller then uses $HOME/Desktop.
  if (!in) return std::nullopt;
  constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
  std::optional<fs::path> found;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view entry = trim(line, " \t\r");
    if (!entry.starts_with(kKey)) continue;
    entry.remove_prefix(kKey.size());
    if (entry.size() < 2 || entry.front() != '"' || entry.back() != '"') continue;
    entry = entry.substr(1, entry.size() - 2);
    std::string value;
    for (std::size_t i = 0; i < entry.size(); ++i) {
      // A backslash makes the next character literal, and a lone backslash at the end is kept as
      // it is.
      if (entry[i] == '\\' && i + 1 < entry.size()) ++i;
      value += entry[i];
    }
    constexpr std::string_view kHome = "$HOME";
    if (value == kHome) {
      found = home;
    } else if (value.starts_with("$HOME/")) {
      // Drops the six characters of "$HOME/": "$HOME/Work" with home /home/u gives /home/u/Work.
      found = home / value.substr(kHome.size() + 1);
    } else if (fs::path(value).is_absolute()) {
      found = fs::path(value);
    }
  }
  return found;
}

// Callers append a separator and a file name to the answer.
fs::path without_trailing_separator(fs::path path) {
  // A path ending in a separator has an empty filename, so "/home/u/Desktop/" becomes
  // "/home/u/Desktop". The root "/" has no relative part and is kept.
  if (!path.has_filename() && path.has_relative_path()) return path.parent_path();
  return path;
}

#endif

}  // namespace

Result<AppDirs> app_dirs(std::string_view identifier) {
  if (auto valid = check_identifier(identifier); !valid) return std::move(valid).take_error();
  const fs::path id{std::string(identifier)};
#ifdef __APPLE__
  auto home = home_dir();
  if (!home) return std::move(home).take_error();
  const fs::path data = *home / "Library" / "Application Support" / id;
  return AppDirs{data, data, *home / "Library" / "Logs" / id};
#else
  auto data_home = base_dir("XDG_DATA_HOME", ".local/share");
  if (!data_home) return std::move(data_home).take_error();
  auto state_home = base_dir("XDG_STATE_HOME", ".local/state");
  if (!state_home) return std::move(state_home).take_error();
  const fs::path data = *data_home / id;
  return AppDirs{data, data, *state_home / id / "logs"};
#endif
}

Result<fs::path> desktop_dir() {
  auto home = home_dir();
  if (!home) return home;
#ifdef __APPLE__
  return *home / "Desktop";
#else
  auto config_home = base_dir("XDG_CONFIG_HOME", ".config");
  if (!config_home) return config_home;
  const fs::path named =
      desktop_from_user_dirs(*config_home / "user-dirs.dirs", *home).value_or(*home / "Desktop");
  // A dialog asked to open in a folder that is not there opens in the working directory instead.
  std::error_code ec;
  // lexically_normal keeps a trailing separator ("/home/u/./Desktop/" gives "/home/u/Desktop/"),
  // which is then removed. Because of ec, a failed check counts as no folder, and HOME is used
  // instead.
  return without_trailing_separator(
      (fs::is_directory(named, ec) ? named : *home).lexically_normal());
#endif
}

Result<fs::path> executable_path() {
  std::error_code ec;
#if defined(__APPLE__)
  std::uint32_t size = 0;
  // The first call, with no buffer, only reports the size needed, NUL included. The c_str() below
  // stops at that NUL.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0)
    return make_error("cannot find the running executable");
  auto exe = fs::canonical(buffer.c_str(), ec);
#else
  auto exe = fs::read_symlink("/proc/self/exe", ec);
#endif
  if (ec) return make_error("cannot find the running executable: " + ec.message());
  return exe;
}

}  // namespace fw
