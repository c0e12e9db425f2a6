#pragma once

#include <filesystem>
#include <string_view>

#include "result.hpp"

// Per-user folders, read from the environment on each call. Nothing is created here: callers
// create what they write into.
namespace fw {

struct AppDirs {
  std::filesystem::path data;
  std::filesystem::path config;
  std::filesystem::path log;
};

// `identifier` names the application's own folder in each place, so it must be one plain path
// component. Linux: data and config "$XDG_DATA_HOME/<id>" (else "$HOME/.local/share/<id>"), log
// "$XDG_STATE_HOME/<id>/logs" (else "$HOME/.local/state/<id>/logs"); an empty or relative XDG
// value is ignored, and HOME is needed only where a default applies. macOS: data and config
// "~/Library/Application Support/<id>", log "~/Library/Logs/<id>".
Result<AppDirs> app_dirs(std::string_view identifier);

// Linux: XDG_DESKTOP_DIR from "$XDG_CONFIG_HOME/user-dirs.dirs" (else "$HOME/.config/..."),
// when that file sets it to an absolute or "$HOME/"-relative path; otherwise "$HOME/Desktop".
// When that folder does not exist, HOME itself. Always absolute, without a trailing separator.
// macOS: "~/Desktop".
Result<std::filesystem::path> desktop_dir();

// The running executable's own file (resolved, not as it was started), for the program itself
// and for what is installed beside it.
Result<std::filesystem::path> executable_path();

}  // namespace fw
