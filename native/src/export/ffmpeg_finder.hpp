#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"

// Where the conversion program is looked for, and which program answers the media probes.
namespace quorbis::batch_export {

inline constexpr std::string_view kFfmpegNotFound =
    "FFmpeg not found. Please install FFmpeg via Homebrew: brew install ffmpeg";

struct FfmpegLocations {
  // The folder of the running executable, where the bundle installs its own copy; nothing when
  // it cannot be told.
  std::optional<std::filesystem::path> bundled_dir;
  // Tried in order after the bundled copy.
  std::vector<std::filesystem::path> system_paths;
  // Looked up on the search path last (started once with "-version" to see that it runs).
  std::string search_name = "ffmpeg";
};

// The executable's folder and "/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg",
// "/usr/bin/ffmpeg".
FfmpegLocations default_ffmpeg_locations();

// The program to run: a path, or the bare search name. The error is kFfmpegNotFound.
fw::Result<std::string> find_ffmpeg(const FfmpegLocations& where);

// The probe program of the same installation: "ffprobe" beside a located `ffmpeg` when it is
// there, else "ffprobe" on the search path.
std::string probe_program_for(const std::string& ffmpeg);

// The probe program of the installation that find_ffmpeg picks among the files it looks at,
// found without starting or logging anything.
std::string probe_program(const FfmpegLocations& where);

}  // namespace quorbis::batch_export
