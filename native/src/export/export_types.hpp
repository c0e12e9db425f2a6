#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

// The records the batch export passes around: one take of a request and the progress the
// interface is told about.
namespace quorbis::batch_export {

inline constexpr std::string_view kLogTarget = "quorbis_lib::batch_export";
inline constexpr const char* kProgressEvent = "export-progress";

struct VideoExportData {
  std::string id;
  std::string filename;       // directly inside "videos"
  std::string exercise_name;  // gives the entry name in the archive
  double trim_start = 0.0;    // seconds from the file's start
  double trim_end = 0.0;
  std::int64_t timestamp = 0;  // the take's start, milliseconds since the Unix epoch
  std::optional<std::string> comment;
};

struct ExportProgress {
  std::string status;  // "processing", "completed" or "failed"
  std::uint64_t current_video_index = 0;
  std::uint64_t total_videos = 0;
  double current_video_progress = 0.0;
  double overall_progress = 0.0;
  std::optional<std::string> error_message;
  std::optional<std::string> zip_path;
};

ExportProgress progress_processing(std::uint64_t current_video_index, std::uint64_t total_videos,
                                   double current_video_progress, double overall_progress);
// The record of the take at 0-based `index` being `take_percent` done. The whole export's figure
// counts the takes before it as done and this one by its share, one way for the running and the
// closing records alike, so a finished take reads the same figure whichever record reports it.
ExportProgress progress_of_take(std::uint64_t index, std::uint64_t total_videos,
                                double take_percent);
ExportProgress progress_failed(std::uint64_t current_video_index, std::uint64_t total_videos,
                               std::string error_message);
ExportProgress progress_completed(std::uint64_t total_videos, std::string zip_path);

// All seven keys in their fixed order; absent texts are null, percentages always have a fraction.
fw::Json to_json(const ExportProgress& progress);

using ProgressSink = std::function<void(const ExportProgress&)>;

// Sends each record to the whole interface as "export-progress"; a failed send is ignored.
ProgressSink interface_progress_sink(fw::AppHandle& app);

}  // namespace quorbis::batch_export
