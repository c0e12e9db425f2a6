#pragma once

#include <string>
#include <vector>

#include "export/export_types.hpp"
#include "framework/app.hpp"
#include "framework/result.hpp"

// Reading the takes of an export request as the page sends them.
namespace quorbis::batch_export {

// One take: an object with the snake_case keys (unknown keys ignored, `comment` missing or null
// for none), or the array of exactly its seven values in key order. The error is the cause that
// follows the command's argument-error prefix ("missing field `filename`", ...).
fw::Result<VideoExportData> read_video_export_data(const fw::Json& value);

// The whole `videos` argument: an array of takes.
fw::Result<std::vector<VideoExportData>> read_video_export_list(const fw::Json& value);

}  // namespace quorbis::batch_export
