#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "command_call.hpp"
#include "fake_app_handle.hpp"

// An application handle over a temporary home, the process log, and the two media folders the
// file commands work in.
class MediaFolders : public testing::Test {
 protected:
  explicit MediaFolders(const std::string& name) : app(name) {}

  std::filesystem::path data_dir() const { return app.root() / "com.quorbis.test"; }
  std::filesystem::path videos() const { return data_dir() / "videos"; }
  std::filesystem::path thumbnails() const { return data_dir() / "thumbnails"; }

  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The file's bytes, or nothing when there is no such file.
  static std::optional<std::string> content(const std::filesystem::path& path) {
    if (!std::filesystem::is_regular_file(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  CommandAnswer call(const std::string& command, fw::Json args) {
    return call_command(app, command, std::move(args));
  }

  FakeAppHandle app;
  LogTail log;
};

// The texts the system gives for the failures the tests provoke.
inline std::string os_text(std::errc code) {
  const auto ec = std::make_error_code(code);
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}
