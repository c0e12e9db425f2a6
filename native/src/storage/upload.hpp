#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/app.hpp"

// Puts recordings and thumbnails that exist only in the page's memory on disk.
namespace quorbis::storage {

// `filename`, `data` (base64 of one slice), `chunkIndex` (from 0), `totalChunks`: slice 0 starts
// "videos"/N".partial", later slices append to it, the last renames it onto N (replacing an
// earlier N). Answers N, the normalised name. No state is kept between calls.
fw::Result<fw::Json> save_video_file(const fw::Json& args, fw::AppHandle& app);

// `filename`, `data` (base64 of the whole picture): creates or replaces "thumbnails"/filename.
fw::Result<fw::Json> save_thumbnail_file(const fw::Json& args, fw::AppHandle& app);

// The slice logic of save_video_file on any folder; answers N. Bad base64 is refused before
// anything on disk is touched. `data` is the slice's base64, decoded where it lies.
fw::Result<std::string> save_video_file_chunk_to_dir(const std::filesystem::path& dir,
                                                     std::string_view name, std::string data,
                                                     std::uint32_t chunk_index,
                                                     std::uint32_t total_chunks);

}  // namespace quorbis::storage
