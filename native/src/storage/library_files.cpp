/*
 * Serves the page's read, locate and delete commands for the two media folders. Each command
 * checks its filename argument, looks up its folder through a FolderLookup, and then works on that
 * one entry. Reads go through resolve_inside and read_whole_file, so a link leading outside the
 * folder is refused; locate and delete join the name to the folder directly. Failures become fw
 * errors that carry a prefix for the command and the OS cause.
 */
#include "storage/library_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "framework/args.hpp"
#include "framework/assets.hpp"
#include "framework/log.hpp"
#include "storage/app_data_dir.hpp"
#include "storage/base64.hpp"
#include "storage/contained_file.hpp"
#include "storage/file_name_guard.hpp"
#include "storage/io_error.hpp"
#include "storage/whole_file.hpp"

namespace quorbis::storage {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "quorbis_lib::storage";

using FolderLookup = fw::Result<fs::path> (*)(const fw::AppHandle&);

// Fetches the required "filename" argument for `command` and applies check_file_name; either
// failure returns before any folder is looked up.
fw::Result<std::string> file_name_argument(const fw::Json& args, std::string_view command) {
  auto name = fw::args::required<std::string>(args, command, "filename");
  if (!name) return name;
  if (auto checked = check_file_name(*name); !checked) return std::move(checked).take_error();
  return name;
}

// The entry's metadata can be read (following a link, as every other access here does).
bool has_metadata(const fs::path& path) {
  // stat follows links, so a dangling link counts as absent.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

fw::Status remove_if_present(const fs::path& path, std::string_view error_prefix) {
  // An entry whose metadata cannot be read is treated as already gone, so deleting a missing file
  // succeeds; unlink removes a link itself, not its target.
  if (!has_metadata(path)) return {};
  if (::unlink(path.c_str()) != 0)
    return fw::make_error(std::string(error_prefix) + os_cause(last_os_error()));
  return {};
}

fw::Result<fw::Json> read_as_base64(const fw::Json& args, fw::AppHandle& app,
                                    std::string_view command, FolderLookup folder,
                                    std::string_view error_prefix) {
  auto name = file_name_argument(args, command);
  if (!name) return std::move(name).take_error();
  auto dir = folder(app);
  if (!dir) return std::move(dir).take_error();
  fs::path path;
  std::string bytes;
  // resolve_inside gives the canonical entry path, or OutsideFolder when the entry leads out of
  // the folder; the read runs only after a successful resolution, and either error gets the same
  // prefix.
  std::error_code ec = resolve_inside(*dir, *name, path);
  if (!ec) ec = read_whole_file(path, bytes);
  if (ec) return fw::make_error(std::string(error_prefix) + os_cause(ec));
  // The encoded text is four characters for each started group of three bytes, e.g. a 10-byte file
  // gives 16 characters.
  return fw::Json(base64_encode(bytes));
}

fw::Result<fw::Json> locate(const fw::Json& args, fw::AppHandle& app, std::string_view command,
                            FolderLookup folder, std::string_view not_found) {
  auto name = file_name_argument(args, command);
  if (!name) return std::move(name).take_error();
  auto dir = folder(app);
  if (!dir) return std::move(dir).take_error();
  // Unlike the reads, the path here is the folder joined with the name, with no links resolved.
  const fs::path path = *dir / *name;
  if (!has_metadata(path)) return fw::make_error(std::string(not_found));
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  // If fs::absolute fails, the joined path is answered as it is.
  return fw::Json(fw::utf8_lossy((ec ? path : absolute).native()));
}

}  // namespace

fw::Result<fw::Json> get_video_file(const fw::Json& args, fw::AppHandle& app) {
  return read_as_base64(args, app, "get_video_file", &get_videos_dir,
                        "Failed to read video file: ");
}

fw::Result<fw::Json> get_thumbnail_file(const fw::Json& args, fw::AppHandle& app) {
  return read_as_base64(args, app, "get_thumbnail_file", &get_thumbnails_dir,
                        "Failed to read thumbnail file: ");
}

fw::Result<fw::Json> get_video_path(const fw::Json& args, fw::AppHandle& app) {
  return locate(args, app, "get_video_path", &get_videos_dir, "Video file not found");
}

fw::Result<fw::Json> get_thumbnail_path(const fw::Json& args, fw::AppHandle& app) {
  return locate(args, app, "get_thumbnail_path", &get_thumbnails_dir, "Thumbnail file not found");
}

fw::Status delete_video_file_from_dir(const fs::path& dir, std::string_view name) {
  if (auto checked = check_file_name(name); !checked) return checked;
  // A name such as "clip" becomes "clip.mp4", and the unfinished upload "clip.mp4.partial" is
  // removed after it.
  const std::string stored = normalize_video_filename(name);
  if (auto removed = remove_if_present(dir / stored, "Failed to delete video file: "); !removed)
    return removed;
  return remove_if_present(dir / (stored + ".partial"), "Failed to delete partial video file: ");
}

fw::Result<fw::Json> delete_video_file(const fw::Json& args, fw::AppHandle& app) {
  auto name = file_name_argument(args, "delete_video_file");
  if (!name) return std::move(name).take_error();
  auto dir = get_videos_dir(app);
  if (!dir) return std::move(dir).take_error();
  if (auto deleted = delete_video_file_from_dir(*dir, *name); !deleted)
    return std::move(deleted).take_error();
  // Logged only after both removals succeed, even when nothing was there.
  fw::log::info(kTarget, "[STORAGE] Deleted video file: " + *name);
  return fw::Json(nullptr);
}

fw::Result<fw::Json> delete_thumbnail_file(const fw::Json& args, fw::AppHandle& app) {
  auto name = file_name_argument(args, "delete_thumbnail_file");
  if (!name) return std::move(name).take_error();
  auto dir = get_thumbnails_dir(app);
  if (!dir) return std::move(dir).take_error();
  // Thumbnail names are used as given, with no extension added and no partial file to remove.
  if (auto removed = remove_if_present(*dir / *name, "Failed to delete thumbnail file: "); !removed)
    return std::move(removed).take_error();
  fw::log::info(kTarget, "[STORAGE] Deleted thumbnail file: " + *name);
  return fw::Json(nullptr);
}

}  // namespace quorbis::storage
