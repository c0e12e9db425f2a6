#include "storage/app_data_dir.hpp"

#include <system_error>

#include "framework/log.hpp"
#include "framework/paths.hpp"

namespace quorbis::storage {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "quorbis_lib::storage";

// The resolver's failures are plain texts; their debug form is the quoted, escaped text.
std::string debug_form(const fw::Error& error) { return fw::log::quoted(fs::path(error.message)); }

fw::Result<fs::path> media_dir(const fw::AppHandle& app, std::string_view name,
                               const char* creation_error) {
  auto data_dir = get_app_data_dir(app);
  if (!data_dir) return data_dir;
  fs::path dir = *data_dir / name;
  std::error_code ec;
  // A folder that another call creates at the same moment is no error: only a path that is not a
  // directory afterwards is.
  fs::create_directories(dir, ec);
  if (ec) return fw::make_error(creation_error + ec.message());
  return dir;
}

}  // namespace

fw::Result<fs::path> get_app_data_dir(const fw::AppHandle& app) {
  fw::log::info(kTarget, "[STORAGE] Attempting to get app data directory...");
  auto dirs = fw::app_dirs(app.context().config.identifier);
  if (!dirs) {
    const fw::Error error = std::move(dirs).take_error();
    fw::log::error(kTarget, "[STORAGE] ❌ Failed to get app data dir: " + debug_form(error));
    fw::log::error(kTarget, "[STORAGE] Error type: fw::Error");
    return fw::make_error("Failed to get app data dir: " + debug_form(error));
  }
  fw::log::info(kTarget, "[STORAGE] ✅ App data directory: " + fw::log::quoted(dirs->data));
  return dirs->data;
}

fw::Result<fs::path> get_videos_dir(const fw::AppHandle& app) {
  return media_dir(app, kVideosFolder, "Failed to create videos directory: ");
}

fw::Result<fs::path> get_thumbnails_dir(const fw::AppHandle& app) {
  return media_dir(app, kThumbnailsFolder, "Failed to create thumbnails directory: ");
}

std::string normalize_video_filename(std::string_view name) {
  if (name.ends_with(".mp4") || name.ends_with(".webm")) return std::string(name);
  return std::string(name) + ".mp4";
}

}  // namespace quorbis::storage
