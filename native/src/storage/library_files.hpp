#pragma once

#include <filesystem>
#include <string_view>

#include "framework/app.hpp"

// Read, locate and delete access of the page to the stored recordings ("videos") and thumbnails
// ("thumbnails"). Every command takes one argument, `filename`: one name directly inside its
// folder, refused (touching nothing) when it is not a plain name.
namespace quorbis::storage {

// The whole file as base64 text.
fw::Result<fw::Json> get_video_file(const fw::Json& args, fw::AppHandle& app);
fw::Result<fw::Json> get_thumbnail_file(const fw::Json& args, fw::AppHandle& app);

// The absolute path of an existing entry, as text (bytes that are not UTF-8 become U+FFFD).
fw::Result<fw::Json> get_video_path(const fw::Json& args, fw::AppHandle& app);
fw::Result<fw::Json> get_thumbnail_path(const fw::Json& args, fw::AppHandle& app);

// Remove the file if it is there and answer null; a missing file counts as deleted. A video name
// is normalised first, and the unfinished upload of that name goes with it.
fw::Result<fw::Json> delete_video_file(const fw::Json& args, fw::AppHandle& app);
fw::Result<fw::Json> delete_thumbnail_file(const fw::Json& args, fw::AppHandle& app);

// The deletion rule of delete_video_file on any folder: `dir`/N, then `dir`/N".partial", N being
// the normalised name. A failed removal of the first stops before the second.
fw::Status delete_video_file_from_dir(const std::filesystem::path& dir, std::string_view name);

}  // namespace quorbis::storage
