/*
 * Builds the progress records an export reports and turns them into the JSON the interface
 * receives. The progress_* helpers fix the status text and decide which optional texts are set,
 * and progress_of_take derives the overall percentage from a take's position. to_json serialises a
 * record, and interface_progress_sink emits it as an app event.
 */
#include "export/export_types.hpp"

#include <algorithm>
#include <utility>

namespace quorbis::batch_export {

ExportProgress progress_processing(std::uint64_t current_video_index, std::uint64_t total_videos,
                                   double current_video_progress, double overall_progress) {
  return ExportProgress{"processing",     current_video_index, total_videos, current_video_progress,
                        overall_progress, std::nullopt,        std::nullopt};
}

ExportProgress progress_of_take(std::uint64_t index, std::uint64_t total_videos,
                                double take_percent) {
  // max with 1 keeps the divisor nonzero when total_videos is 0.
  const double takes = static_cast<double>(std::max<std::uint64_t>(total_videos, 1));
  // Example: index 1 of 4 takes at 50% gives (1 + 0.5) / 4 * 100 = 37.5.
  const double overall = (static_cast<double>(index) + take_percent / 100.0) / takes * 100.0;
  // The reported index is 1-based, while the take's own percent passes through unchanged.
  return progress_processing(index + 1, total_videos, take_percent, overall);
}

ExportProgress progress_failed(std::uint64_t current_video_index, std::uint64_t total_videos,
                               std::string error_message) {
  return ExportProgress{"failed", current_video_index,      total_videos, 0.0,
                        0.0,      std::move(error_message), std::nullopt};
}

ExportProgress progress_completed(std::uint64_t total_videos, std::string zip_path) {
  // A completed record reports the last take as the current one, with both figures at 100.
  return ExportProgress{"completed", total_videos, total_videos,       100.0,
                        100.0,       std::nullopt, std::move(zip_path)};
}

fw::Json to_json(const ExportProgress& progress) {
  fw::Json json = fw::Json::object();
  json["status"] = progress.status;
  json["current_video_index"] = progress.current_video_index;
  json["total_videos"] = progress.total_videos;
  json["current_video_progress"] = progress.current_video_progress;
  json["overall_progress"] = progress.overall_progress;
  json["error_message"] =
      progress.error_message ? fw::Json(*progress.error_message) : fw::Json(nullptr);
  json["zip_path"] = progress.zip_path ? fw::Json(*progress.zip_path) : fw::Json(nullptr);
  return json;
}

ProgressSink interface_progress_sink(fw::AppHandle& app) {
  // Captures app by reference, so the handle must outlive the returned sink.
  return [&app](const ExportProgress& progress) {
    try {
      app.emit(kProgressEvent, to_json(progress));
    } catch (...) {
      // The export goes on whether or not the interface heard about it.
    }
  };
}

}  // namespace quorbis::batch_export
