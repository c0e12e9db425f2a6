#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "limits.hpp"
#include "process.hpp"
#include "result.hpp"

// Showing a file in the desktop's file manager.
namespace fw {

// "file://" and the absolute path with every byte other than unreserved characters and "/"
// percent-encoded, so the URI can travel inside any argument syntax unchanged.
std::string file_uri(const std::filesystem::path& absolute);

// The programs that show `file` selected in the file manager, to be tried in order until one
// runs: on macOS "open -R"; elsewhere the file manager's bus interface (ShowItems with the file's
// URI), then the opener on the parent folder.
std::vector<process::Command> reveal_commands(const std::filesystem::path& file);

// Shows the file (made absolute) by `reveal_commands`, each program stopped when it runs past
// `time_limit`. Fails, with the system's cause, only when not even the last program could be
// started: whether the file exists is the file manager's business.
Status reveal_in_file_manager(const std::string& file_path, std::chrono::milliseconds time_limit =
                                                                limits::kHelperProgramTimeLimit);

}  // namespace fw
