#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "export/ffmpeg_finder.hpp"
#include "framework/app.hpp"
#include "framework/limits.hpp"
#include "framework/process.hpp"
#include "framework/result.hpp"

// Moving one finished file to where the user wants it: a take written out as MP4, a copy of an
// export archive, and the file shown in the desktop's file manager.
namespace quorbis::storage {

inline constexpr std::string_view kExportFfmpegNotFound =
    "FFmpeg not found. Bundled FFmpeg not available and system FFmpeg not in PATH.";

// What the single-file conversion's search for FFmpeg logs, and its error.
inline constexpr media::FinderTexts kExportFfmpegFinderTexts{
    "quorbis_lib::storage",
    {fw::log::Level::Info, "[STORAGE] Looking for FFmpeg sidecar at: ", true},
    {fw::log::Level::Info, "[STORAGE] ✅ Found bundled FFmpeg sidecar"},
    {},
    {},
    {fw::log::Level::Info, "[STORAGE] Checking system PATH for FFmpeg..."},
    {fw::log::Level::Info, "[STORAGE] ✅ Found FFmpeg in system PATH"},
    {fw::log::Level::Error, "[STORAGE] ❌ FFmpeg not found (neither sidecar nor system PATH)"},
    kExportFfmpegNotFound,
};

// `destination` unless it ends with ".mp4" (case-sensitive); otherwise its last extension is set
// to "mp4" (/a/take.tar.gz becomes /a/take.tar.mp4, /a/take becomes /a/take.mp4).
std::filesystem::path mp4_destination(std::string_view destination);

// The conversion's arguments, in their fixed order.
std::vector<std::string> webm_to_mp4_arguments(const std::filesystem::path& input,
                                               const std::filesystem::path& output);

// Converts `input` to H.264/AAC in `output` (replaced when present, never written through a link
// standing there: FFmpeg writes a new file beside it, renamed over it once complete). The error
// is kExportFfmpegNotFound, "Failed to execute FFmpeg: " + cause, or "FFmpeg conversion failed: "
// + FFmpeg's standard error. FFmpeg is killed when `stop` is requested.
fw::Status convert_webm_to_mp4(
    const std::filesystem::path& input, const std::filesystem::path& output,
    const media::FfmpegLocations& where = media::single_export_locations(),
    std::stop_token stop = {});

// Whether `path` lies inside `folder` once both are resolved (links and ".." followed); false
// when either cannot be resolved.
bool is_inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// Command `export_video` {filename, destinationPath}: the take written at the destination (with
// its extension made ".mp4"), copied when it is MP4, converted otherwise. The destination as
// written, with that extension, must be one the user chose in a save dialog during this run; it
// is written as a new file beside it renamed over it, never through a link standing there.
fw::Result<fw::Json> export_video(const fw::Json& args, fw::AppHandle& app);

// Command `copy_file` {sourcePath, destinationPath}: copies a file of the export scratch folder
// ("temp" of the data directory) to a destination the user chose in a save dialog during this
// run; every other source or destination is refused. Like export_video, it writes a new file
// beside the destination and renames it over it, so a link put in the destination's place is
// replaced, never followed.
fw::Result<fw::Json> copy_file(const fw::Json& args, fw::AppHandle& app);

// Shows the file in the file manager (fw::reveal_in_file_manager); null whether or not the file
// exists.
fw::Result<fw::Json> reveal(const std::string& file_path, std::chrono::milliseconds time_limit =
                                                              fw::limits::kHelperProgramTimeLimit);

// Command `reveal_file_in_finder` {filePath}: `reveal` of that path.
fw::Result<fw::Json> reveal_file_in_finder(const fw::Json& args, fw::AppHandle& app);

}  // namespace quorbis::storage
