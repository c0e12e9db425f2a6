#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "app/dispatcher.hpp"
#include "framework/app.hpp"
#include "framework/log.hpp"

struct CommandAnswer {
  bool ok = false;
  fw::Json payload;
};

// One call through the application's dispatcher (its table and its sync/async split), waiting for
// the answer however it is delivered.
inline CommandAnswer call_command(fw::AppHandle& app, const std::string& command,
                                  fw::Json args = fw::Json::object()) {
  std::promise<CommandAnswer> promise;
  auto future = promise.get_future();
  const bool handled = quorbis::command_dispatcher(
      fw::Invocation{command, std::move(args)}, fw::Resolver([&promise](bool ok, fw::Json payload) {
        promise.set_value({ok, std::move(payload)});
      }),
      app);
  EXPECT_TRUE(handled) << command;
  if (!handled) return {};
  return future.get();
}

// The process logger, installed once into its own folder, and what it wrote since a mark.
class LogTail {
 public:
  LogTail() {
    // Installed for the rest of the process; the folder goes when the process ends.
    static const struct Installed {
      std::filesystem::path dir =
          std::filesystem::temp_directory_path() / ("log-tail-" + std::to_string(::getpid()));
      Installed() {
        std::filesystem::remove_all(dir);
        EXPECT_TRUE(fw::log::install(dir, "test.log").ok());
      }
      ~Installed() {
        fw::log::uninstall();
        std::filesystem::remove_all(dir);
      }
    } installed;
    std::error_code ec;
    start_ = std::filesystem::file_size(fw::log::file_path(), ec);
  }
  std::string text() const {
    std::ifstream in(fw::log::file_path(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start_));
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  bool contains(const std::string& line) const { return text().find(line) != std::string::npos; }

 private:
  std::uintmax_t start_ = 0;
};
