#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_types.hpp"
#include "export/ffmpeg_finder.hpp"
#include "export/media_probe.hpp"
#include "framework/app.hpp"
#include "framework/result.hpp"

// One take of a batch export turned into an H.264 MP4 by FFmpeg: trimmed, re-encoded at the
// export's quality, with the comment band when the take has a comment, reporting its progress.
namespace quorbis::batch_export {

inline constexpr std::string_view kFfmpegNotFound =
    "FFmpeg not found. Please install FFmpeg via Homebrew: brew install ffmpeg";

// What the batch export's search for FFmpeg logs, and its error.
inline constexpr media::FinderTexts kFfmpegFinderTexts{
    kLogTarget,
    {},
    {fw::log::Level::Info, "[BATCH_EXPORT] Found bundled ffmpeg at: ", true},
    {fw::log::Level::Debug, "[BATCH_EXPORT] Bundled ffmpeg not found at: ", true},
    {fw::log::Level::Info, "[BATCH_EXPORT] Found system ffmpeg at: ", true},
    {},
    {fw::log::Level::Info, "[BATCH_EXPORT] Found ffmpeg in system PATH"},
    {},
    kFfmpegNotFound,
};

// The H.264 constant-rate factor for the `videoQuality` setting: "high" 18, "medium" 23, anything
// else 32.
std::uint32_t quality_factor(std::string_view video_quality);

// "HH:MM:SS.ffffff" as FFmpeg reports its output time; anything not of three parts gives 0.
double parse_time_to_seconds(std::string_view text);

struct TakeConversion {
  VideoExportData take;
  std::filesystem::path input;   // the take's file in "videos"
  std::filesystem::path output;  // in "temp", ends ".mp4"
  std::uint64_t index = 0;       // 0-based place of the take in the export
  std::uint64_t total = 1;       // takes in the export
  std::uint32_t quality_factor = 23;
  std::uint32_t keyframe_interval = 60;  // in frames
  // What the probe told about the input beforehand; nothing: it is asked here.
  std::optional<InputFacts> probed;
  // The take opened and checked by the caller, which FFmpeg then reads (media::MediaInput);
  // -1: FFmpeg opens `input` itself.
  int input_fd = -1;

  media::MediaInput media_input() const { return {input, input_fd}; }
};

// The part of the take that is exported. A trim whose end is not after its start cannot be
// cut (FFmpeg refuses a clip of no length); the take then runs from the trim start to its end.
struct ClipRange {
  double start = 0.0;
  std::optional<double> length;  // nothing: to the end of the take
};
ClipRange clip_range(const VideoExportData& take);

// The program's arguments, in their fixed order.
std::vector<std::string> conversion_arguments(const TakeConversion& job,
                                              const std::optional<std::string>& video_filter,
                                              bool copy_audio);

struct ConversionOptions {
  media::FfmpegLocations ffmpeg = media::batch_export_locations();
  // At most one progress record this often while FFmpeg runs (the first one too, counted from
  // the start); the closing one at 100 % always comes.
  std::chrono::nanoseconds progress_interval = std::chrono::milliseconds(1500);
  // Once requested, FFmpeg and the probes are killed (the conversion then fails).
  std::stop_token stop = {};
};

// Runs the conversion to its end. Blocks the calling thread while FFmpeg runs (run it on the
// blocking pool). The error is the text the export reports for this take.
fw::Status process_video(const TakeConversion& job, const ProgressSink& progress,
                         const ConversionOptions& options = {});

// The same, with FFmpeg looked for in its usual places and the progress sent to the interface.
fw::Status process_video(fw::AppHandle& app, const VideoExportData& take,
                         const std::filesystem::path& input, const std::filesystem::path& output,
                         std::uint64_t index, std::uint64_t total, std::uint32_t quality_factor,
                         std::uint32_t keyframe_interval);

}  // namespace quorbis::batch_export
