#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_types.hpp"
#include "export/take_conversion.hpp"
#include "framework/app.hpp"
#include "framework/result.hpp"

// The batch export: the marked takes converted one after another into "temp", packed with the
// notes into the day's archive there, the progress sent as "export-progress".
namespace quorbis::batch_export {

// The answer to an export started while another one runs on the same scratch folder.
inline constexpr std::string_view kExportRunning =
    "Another export is already running: wait for it to finish, then export again";

// The archive's file name: the UTC date as "%b-%d-%Y" with English month names, lower-cased,
// then ".zip" (mar-07-2026.zip).
std::string archive_file_name(std::chrono::system_clock::time_point now);

struct BatchExportRequest {
  std::vector<VideoExportData> videos;
  std::string markdown_content;
};

// Runs the export to its end or its first failure and answers the archive's path as text.
// Blocks while FFmpeg runs (call it from the blocking pool); once the application stops, FFmpeg
// is killed and the export fails. Every take's file name is checked before anything is read or
// created; a second export while one runs is refused (kExportRunning) before any event.
fw::Result<std::string> run_batch_export(const fw::AppHandle& app,
                                         const BatchExportRequest& request,
                                         const ProgressSink& progress,
                                         const ConversionOptions& options = {});

// Command `start_batch_export` {videos, markdownContent}: the archive's absolute path.
fw::Result<fw::Json> start_batch_export(const fw::Json& args, fw::AppHandle& app);

}  // namespace quorbis::batch_export
