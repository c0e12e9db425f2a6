#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "framework/log.hpp"
#include "framework/result.hpp"

// Where the conversion program is looked for, and which program answers the media probes. The
// batch export and the single-file export look in different places and say different things on
// the way: the places are here, the texts with each export, and one search runs both.
namespace quorbis::media {

// The places, tried in this order; the first that exists wins.
struct FfmpegLocations {
  // The folder of the running executable, where the bundle installs its own copy; nothing when
  // it cannot be told.
  std::optional<std::filesystem::path> bundled_dir;
  // Tried in order after the bundled copy.
  std::vector<std::filesystem::path> system_paths;
  // Looked up on the search path last (started once with "-version" to see that it runs).
  std::string search_name = "ffmpeg";
};

// One log line of the search; no text, no line. `with_path` appends the place in double quotes.
struct FinderLine {
  fw::log::Level level = fw::log::Level::Info;
  std::string_view text;
  bool with_path = false;
};

// What a search logs at each step, and the error it answers when it finds nothing.
struct FinderTexts {
  std::string_view log_target;
  FinderLine looking_beside;  // before the bundled copy is looked at
  FinderLine found_beside;
  FinderLine missing_beside;
  FinderLine found_system;  // one of the system paths
  FinderLine checking_search_path;
  FinderLine found_on_search_path;
  FinderLine not_found_line;
  std::string_view not_found;
};

// A file handed to FFmpeg's programs. When we opened and checked it ourselves they are given the
// descriptor and read "/dev/fd/3": what they read is the file that was checked, not whatever the
// path leads to by the time they would open it.
struct MediaInput {
  std::filesystem::path path;  // for log lines, and what the programs open when there is no fd
  int fd = -1;

  // The name the programs are told to open.
  std::string argument() const;
  // The descriptors for fw::process::Command::pass_fds.
  std::vector<int> passed() const;
};

// The batch export: the executable's folder, "/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg",
// "/usr/bin/ffmpeg", then the search path.
FfmpegLocations batch_export_locations();
// The single-file export: the executable's folder, then the search path.
FfmpegLocations single_export_locations();

// The program to run: a path, or the bare search name. The error is `texts.not_found`. The
// search's own run of the program ends when `stop` is requested.
fw::Result<std::string> find_ffmpeg(const FfmpegLocations& where, const FinderTexts& texts,
                                    std::stop_token stop = {});

// The probe program of the same installation: "ffprobe" beside a located `ffmpeg` when it is
// there, else "ffprobe" on the search path.
std::string probe_program_for(const std::string& ffmpeg);

// The probe program of the installation that find_ffmpeg picks among the files it looks at,
// found without starting or logging anything.
std::string probe_program(const FfmpegLocations& where);

}  // namespace quorbis::media
