#include "file_manager.hpp"

#include <system_error>

#include "text.hpp"

namespace fw {

namespace fs = std::filesystem;

std::string file_uri(const fs::path& absolute) {
  return "file://" + percent_encode(absolute.native(), "/");
}

std::vector<process::Command> reveal_commands(const fs::path& file) {
#if defined(__APPLE__)
  return {{"open", {"-R", file.string()}}};
#else
  // The URI holds no quote or backslash, so it stands in the bus call's text form as it is.
  return {
      {"gdbus",
       {"call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
        "--object-path", "/org/freedesktop/FileManager1", "--method",
        "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(file) + "']", ""}},
      {"xdg-open", {file_uri(file.parent_path())}},
  };
#endif
}

Status reveal_in_file_manager(const std::string& file_path, std::chrono::milliseconds time_limit) {
  std::error_code ec;
  fs::path file = fs::absolute(file_path, ec);
  if (ec) file = file_path;
  const auto commands = reveal_commands(file);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const bool last = i + 1 == commands.size();
    auto ran = process::run(commands[i], time_limit);
    if (!ran) {
      if (last) return std::move(ran).take_error();
      continue;
    }
    // A program that ran but could not show the file (no file manager on the bus, or none that
    // answered in time) hands over to the next; the last one's own complaints are its business,
    // as a missing file is.
    if (ran->status.success() || last) break;
  }
  return {};
}

}  // namespace fw
