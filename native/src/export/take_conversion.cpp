/*
 * Builds and runs the FFmpeg command that turns one take into an MP4. clip_range derives the start
 * and optional length from the trim, and conversion_arguments lays out the command line.
 * process_video finds FFmpeg, probes the input unless facts were supplied, prepares the comment
 * band, then spawns FFmpeg and reads its progress records from standard output. Each record
 * becomes a percentage of the clip's length and is sent through the sink at a throttled rate. The
 * 100 % record is held back until FFmpeg has exited successfully, and the comment band's file is
 * removed on every return once it exists.
 */
#include "export/take_conversion.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <utility>

#include "export/comment_band.hpp"
#include "export/media_probe.hpp"
#include "framework/assets.hpp"
#include "framework/log.hpp"
#include "framework/process.hpp"

namespace quorbis::batch_export {
namespace {

// Bytes read from the child's pipes at a time; progress lines are short, so one read usually holds
// several records.
constexpr std::size_t kProgressReadChunk = 8192;
// Key of the progress record that carries the output time, as in "out_time=00:00:05.000000".
constexpr std::string_view kOutTime = "out_time=";

// Fixed notation with two decimals, so 1.5 gives "1.50". A value too large for 64 characters
// (around 1e100) makes to_chars fail and gives "0.00".
std::string two_decimals(double value) {
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (ec != std::errc()) return "0.00";
  return std::string(buffer, end);
}

// A number as the progress output writes it; what does not read gives 0.
double read_number(std::string_view text) {
  // from_chars does not accept a leading plus sign, so it is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be a number: "12x" gives 0, not 12, and so does an empty part.
  if (ec != std::errc() || ptr != end || text.empty()) return 0.0;
  return value;
}

// Removes the comment file however the conversion ends.
class RemoveOnExit {
 public:
  // Nothing to remove when no band file was made; a failed removal is ignored so the destructor
  // cannot throw.
  explicit RemoveOnExit(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() {
    if (!path_) return;
    std::error_code ignored;
    std::filesystem::remove(*path_, ignored);
  }

 private:
  std::optional<std::filesystem::path> path_;
};

}  // namespace

// A lower factor means higher quality and a larger file. The match is exact and case-sensitive, so
// "High" gets 32.
std::uint32_t quality_factor(std::string_view video_quality) {
  if (video_quality == "high") return 18;
  if (video_quality == "medium") return 23;
  return 32;
}

// Splits on every colon. For the last part, colon is npos and npos - start still reaches the end,
// so substr takes the rest.
double parse_time_to_seconds(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Anything without exactly two colons gives 0 instead of a partial time.
  if (parts.size() != 3) return 0.0;
  const double hours = read_number(parts[0]);
  const double minutes = read_number(parts[1]);
  double whole = 0.0;
  double fraction = 0.0;
  if (const auto dot = parts[2].find('.'); dot != std::string_view::npos) {
    whole = read_number(parts[2].substr(0, dot));
    // The digits after the dot are read as "0." plus those digits, so ".5" and ".500000" both add
    // 0.5. "00:01:02.500000" gives 0·3600 + 1·60 + 2 + 0.5 = 62.5.
    fraction = read_number("0." + std::string(parts[2].substr(dot + 1)));
  } else {
    whole = read_number(parts[2]);
  }
  return hours * 3600.0 + minutes * 60.0 + whole + fraction;
}

ClipRange clip_range(const VideoExportData& take) {
  ClipRange range;
  range.start = take.trim_start;
  const double length = take.trim_end - take.trim_start;
  if (length > 0.0) range.length = length;
  return range;
}

// "-progress pipe:1" makes FFmpeg write key=value records to standard output, which process_video
// reads for out_time.
std::vector<std::string> conversion_arguments(const TakeConversion& job,
                                              const std::optional<std::string>& video_filter,
                                              bool copy_audio) {
  const ClipRange range = clip_range(job.take);
  // The start point stands before the input, so the output's timeline starts at 0 and "-to"
  // gives the clip's length.
  std::vector<std::string> args = {
      "-progress", "pipe:1", "-ss", two_decimals(range.start), "-i", job.media_input().argument()};
  if (range.length) {
    args.push_back("-to");
    args.push_back(two_decimals(*range.length));
  }
  if (video_filter) {
    args.push_back("-vf");
    args.push_back(*video_filter);
  }
  // "-g" and "-keyint_min" get the same frame count, so keyframes come at a fixed spacing.
  const std::string keyint = std::to_string(job.keyframe_interval);
  args.insert(args.end(),
              {"-c:v", "libx264", "-preset", "fast", "-crf", std::to_string(job.quality_factor),
               "-g", keyint, "-keyint_min", keyint, "-movflags", "+faststart", "-y"});
  // Audio that is already AAC is copied untouched; any other codec is re-encoded to AAC at 128
  // kbit/s.
  if (copy_audio) {
    args.insert(args.end(), {"-c:a", "copy"});
  } else {
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k"});
  }
  args.push_back(job.output.string());
  return args;
}

// FFmpeg is found before anything else, so a missing FFmpeg fails without probing or spawning.
fw::Status process_video(const TakeConversion& job, const ProgressSink& progress,
                         const ConversionOptions& options) {
  auto ffmpeg = media::find_ffmpeg(options.ffmpeg, kFfmpegFinderTexts, options.stop);
  if (!ffmpeg) return std::move(ffmpeg).take_error();
  // The probe program is located from the FFmpeg that was found.
  const std::string probe = media::probe_program_for(*ffmpeg);

  const ClipRange range = clip_range(job.take);
  // A clip length of 0 keeps every percentage at 0 until the closing record.
  double clip_length = range.length.value_or(0.0);
  if (!range.length) {
    fw::log::warn(kLogTarget, "[BATCH_EXPORT] Trim end " + two_decimals(job.take.trim_end) +
                                  " is not after trim start " + two_decimals(range.start) +
                                  ", exporting to the end of " + fw::log::quoted(job.input));
    // Only for the percentages: the clip then lasts from its start to the end of the take.
    if (const auto duration = probe_duration(probe, job.media_input(), options.stop))
      clip_length = std::max(0.0, *duration - std::max(0.0, range.start));
  }

  // Facts the caller already probed are reused, and only otherwise is the input probed here.
  const InputFacts facts =
      job.probed
          ? *job.probed
          : probe_input(probe, job.media_input(), has_comment_band(job.take.comment), options.stop);
  const bool copy_audio = facts.audio_codec == "aac";
  const auto band = prepare_comment_band(job.take.comment, job.output, facts.picture);
  // Declared before the spawn, so the band file outlives FFmpeg and is removed on every return
  // after this point.
  const RemoveOnExit remove_comment(band ? std::optional(band->file) : std::nullopt);

  const auto args =
      conversion_arguments(job, band ? std::optional(band->filter) : std::nullopt, copy_audio);
  fw::process::PipeOptions pipes;
  pipes.read_chunk = kProgressReadChunk;
  fw::process::Command command{*ffmpeg, args};
  // Hands the caller's open input descriptor, if any, to the child.
  command.pass_fds = job.media_input().passed();
  command.stop = options.stop;
  auto child = fw::process::Child::spawn(command, pipes);
  if (!child) return fw::make_error("Failed to start FFmpeg: " + child.error());

  // The clock starts now, so even the first progress record waits one full interval.
  auto last_event = std::chrono::steady_clock::now();
  for (;;) {
    auto line = child->next_line();
    // A read error ends the loop, but the exit status below still decides the result.
    if (!line) {
      std::fprintf(stderr, "[BATCH_EXPORT] Error reading stdout: %s\n", line.error().c_str());
      break;
    }
    // An empty line result means standard output has closed.
    if (!*line) break;
    const auto at = (*line)->find(kOutTime);
    // Skips lines without out_time and lines where nothing follows the key.
    if (at == std::string::npos || at + kOutTime.size() >= (*line)->size()) continue;
    const double seconds =
        parse_time_to_seconds(std::string_view(**line).substr(at + kOutTime.size()));
    // For a 20 s clip and out_time 00:00:05.000000, this gives 25.
    const double percent =
        clip_length <= 0.0 ? 0.0 : std::min(100.0, seconds / clip_length * 100.0);
    // The take's 100 % is the closing record's, sent only once FFmpeg has succeeded.
    if (percent >= 100.0) continue;
    const auto now = std::chrono::steady_clock::now();
    // At most one record per interval; records that arrive in between are dropped.
    if (now - last_event >= options.progress_interval) {
      progress(progress_of_take(job.index, job.total, percent));
      last_event = now;
    }
  }

  // A stop request kills FFmpeg, which then shows up here as a failed status.
  auto status = child->wait();
  if (!status) return fw::make_error("FFmpeg process error: " + status.error());
  // The error carries FFmpeg's standard error, decoded lossily to UTF-8.
  if (!status->success())
    return fw::make_error("FFmpeg failed: " + fw::utf8_lossy(child->err_text()));

  // The take's 100 % is sent only here, after a successful exit.
  progress(progress_of_take(job.index, job.total, 100.0));
  return {};
}

fw::Status process_video(fw::AppHandle& app, const VideoExportData& take,
                         const std::filesystem::path& input, const std::filesystem::path& output,
                         std::uint64_t index, std::uint64_t total, std::uint32_t quality_factor,
                         std::uint32_t keyframe_interval) {
  // No probed facts and descriptor -1, so the probe runs here and FFmpeg opens the input path
  // itself.
  const TakeConversion job{
      take, input, output, index, total, quality_factor, keyframe_interval, std::nullopt, -1};
  ConversionOptions options;
  // The app's stop token, so stopping the app kills FFmpeg and the probes.
  options.stop = app.stop_token();
  return process_video(job, interface_progress_sink(app), options);
}

}  // namespace quorbis::batch_export
