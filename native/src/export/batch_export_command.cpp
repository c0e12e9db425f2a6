#include "export/batch_export_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

#include "export/comment_band.hpp"
#include "export/export_archive.hpp"
#include "export/export_lock.hpp"
#include "export/export_request.hpp"
#include "export/media_probe.hpp"
#include "framework/args.hpp"
#include "framework/assets.hpp"
#include "framework/log.hpp"
#include "framework/unique_fd.hpp"
#include "settings/settings_store.hpp"
#include "storage/app_data_dir.hpp"
#include "storage/contained_file.hpp"
#include "storage/file_name_guard.hpp"
#include "storage/io_error.hpp"

namespace quorbis::batch_export {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCommand = "start_batch_export";

bool has_metadata(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string path_text(const fs::path& path) { return fw::utf8_lossy(path.native()); }

// A take's file, open for FFmpeg to read through the descriptor.
struct OpenedTake {
  fs::path path;
  fw::UniqueFd fd;

  media::MediaInput input() const { return {path, fd.get()}; }
};

// Opened by the rule of every file command: a regular file inside "videos", reached through a
// link only when the link stays inside. A link leading elsewhere would export a file that is no
// take; a FIFO would hold FFmpeg (and with it the export and its lock) forever. The error is the
// cause.
fw::Result<OpenedTake> open_take(const fs::path& videos_dir, const std::string& filename) {
  fs::path path;
  int fd = -1;
  std::error_code ec = storage::resolve_inside(videos_dir, filename, path);
  if (!ec) ec = storage::open_regular(path, O_RDONLY, false, fd);
  if (ec) return fw::make_error(storage::os_cause(ec));
  return OpenedTake{std::move(path), fw::UniqueFd(fd)};
}

}  // namespace

std::string archive_file_name(std::chrono::system_clock::time_point now) {
  // Named here rather than through the C library so the process locale cannot change the name.
  static constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s-%02d-%04d.zip", kMonths[utc.tm_mon % 12], utc.tm_mday,
                utc.tm_year + 1900);
  return buffer;
}

fw::Result<std::string> run_batch_export(const fw::AppHandle& app,
                                         const BatchExportRequest& request,
                                         const ProgressSink& progress,
                                         const ConversionOptions& given_options) {
  // A name that is not one plain entry of "videos" would be read from elsewhere; it is answered
  // as a missing take, and before anything at all is read, written or announced.
  for (const auto& take : request.videos) {
    if (!storage::check_file_name(take.filename))
      return fw::make_error("Video file not found: " + take.filename);
  }

  auto loaded = settings::get_settings(app);
  if (!loaded) return fw::make_error("Failed to load settings: " + loaded.error());
  const std::uint32_t crf = quality_factor(loaded->videoQuality);
  const std::uint32_t keyframe_interval = loaded->frameRate;

  // The helper's text already starts with "Failed to get app data dir: ".
  auto data_dir = storage::get_app_data_dir(app);
  if (!data_dir) return std::move(data_dir).take_error();
  const fs::path videos_dir = *data_dir / storage::kVideosFolder;
  const fs::path temp_dir = *data_dir / storage::kScratchFolder;
  std::error_code ec;
  fs::create_directories(temp_dir, ec);
  if (ec) return fw::make_error("Failed to create temp directory: " + storage::os_cause(ec));

  auto lock = ExportLock::try_acquire(temp_dir);
  if (!lock) return fw::make_error("Failed to lock temp directory: " + lock.error());
  if (!*lock) return fw::make_error(std::string(kExportRunning));

  // FFmpeg and its probes go when the application stops, ending the export with them.
  ConversionOptions options = given_options;
  options.stop = app.stop_token();

  const std::uint64_t total = request.videos.size();
  progress(progress_processing(0, total, 0.0, 0.0));

  // Each take's probes (program starts that cost a noticeable part of a short take's conversion)
  // run while the take before it converts; only the first take's are waited for. The take they
  // probe is opened for them and kept for its own conversion. (Declared before the probe, so that
  // on an early return the probe has ended before its file is closed.)
  std::optional<OpenedTake> next_take;
  const std::string probe = media::probe_program(options.ffmpeg);
  const auto probe_take = [&probe, &options](media::MediaInput input, bool band) {
    return std::async(std::launch::async, [&probe, &options, input, band] {
      return probe_input(probe, input, band, options.stop);
    });
  };
  std::future<InputFacts> next_probe;

  const std::vector<std::string> names = export_entry_names(request.videos);
  std::vector<ArchiveEntry> outputs;
  outputs.reserve(request.videos.size());
  for (std::uint64_t i = 0; i < total; ++i) {
    const VideoExportData& take = request.videos[i];
    std::optional<OpenedTake> opened = std::exchange(next_take, std::nullopt);
    if (!opened) {
      auto now = open_take(videos_dir, take.filename);
      if (!now) {
        if (has_metadata(videos_dir / take.filename))
          fw::log::warn(kLogTarget, "[BATCH_EXPORT] Refused " +
                                        fw::log::quoted(videos_dir / take.filename) + ": " +
                                        now.error());
        return fw::make_error("Video file not found: " + take.filename);
      }
      opened.emplace(std::move(now).value());
    }

    ArchiveEntry entry{temp_dir / names[i], names[i]};
    TakeConversion job{take,         opened->path,    entry.file, i, total, crf, keyframe_interval,
                       std::nullopt, opened->fd.get()};
    if (next_probe.valid()) job.probed = next_probe.get();
    if (i + 1 < total) {
      const VideoExportData& following_take = request.videos[i + 1];
      if (auto following = open_take(videos_dir, following_take.filename)) {
        next_take.emplace(std::move(following).value());
        next_probe = probe_take(next_take->input(), has_comment_band(following_take.comment));
      }
    }
    if (auto converted = process_video(job, progress, options); !converted) {
      progress(progress_failed(
          i + 1, total,
          "Failed to process video " + std::to_string(i + 1) + ": " + converted.error()));
      return std::move(converted).take_error();
    }
    outputs.push_back(std::move(entry));
  }

  const fs::path archive = temp_dir / archive_file_name(std::chrono::system_clock::now());
  if (auto zipped = create_zip_file(archive, outputs, request.markdown_content); !zipped)
    return fw::make_error("Failed to create zip file: " + zipped.error());

  for (const auto& output : outputs) {
    if (!has_metadata(output.file)) continue;
    std::error_code ignored;
    fs::remove(output.file, ignored);
  }

  const std::string archive_path = path_text(archive);
  progress(progress_completed(total, archive_path));
  return archive_path;
}

fw::Result<fw::Json> start_batch_export(const fw::Json& args, fw::AppHandle& app) {
  auto videos_arg = fw::args::required<fw::Json>(args, kCommand, "videos");
  if (!videos_arg) return std::move(videos_arg).take_error();
  auto videos = read_video_export_list(*videos_arg);
  if (!videos) return fw::make_error(fw::args::error_text(kCommand, "videos", videos.error()));
  auto markdown = fw::args::required<std::string>(args, kCommand, "markdownContent");
  if (!markdown) return std::move(markdown).take_error();

  const BatchExportRequest request{std::move(videos).value(), std::move(markdown).value()};
  auto archive = run_batch_export(app, request, interface_progress_sink(app));
  if (!archive) return std::move(archive).take_error();
  return fw::Json(std::move(archive).value());
}

}  // namespace quorbis::batch_export
