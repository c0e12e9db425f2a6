#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/app.hpp"

// The per-user folder that holds every file the application keeps, and its two media folders.
namespace quorbis::storage {

// The entries of the data directory, named here only.
inline constexpr std::string_view kVideosFolder = "videos";
inline constexpr std::string_view kThumbnailsFolder = "thumbnails";
inline constexpr std::string_view kScratchFolder = "temp";  // the exports' files
inline constexpr std::string_view kSettingsFile = "settings.json";

// Looks the folder up without creating it: it comes into being as the parent of the first entry
// written into it.
fw::Result<std::filesystem::path> get_app_data_dir(const fw::AppHandle& app);

// "videos" and "thumbnails" inside the data folder, created (with missing parents) on demand.
fw::Result<std::filesystem::path> get_videos_dir(const fw::AppHandle& app);
fw::Result<std::filesystem::path> get_thumbnails_dir(const fw::AppHandle& app);

// Names ending ".mp4" or ".webm" (case-sensitive) stay as they are; any other gets ".mp4".
std::string normalize_video_filename(std::string_view name);

}  // namespace quorbis::storage
