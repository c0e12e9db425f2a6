/*
 * Implements three commands: export one recorded take to a file the user chose, copy a file out of
 * the export scratch folder, and reveal a file in the file manager. Each command reads its
 * arguments first. Before any bytes move, it checks that the destination was granted through a
 * save dialog and that the source resolves inside the expected folder. MP4 takes are copied
 * directly; other takes are converted with FFmpeg into a temporary file, which is committed to the
 * destination only after FFmpeg succeeds. is_inside_folder and mp4_destination hold the path rules
 * the commands share.
 */
#include "export/single_export.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "framework/args.hpp"
#include "framework/assets.hpp"
#include "framework/file_manager.hpp"
#include "framework/granted_paths.hpp"
#include "framework/log.hpp"
#include "storage/app_data_dir.hpp"
#include "storage/contained_file.hpp"
#include "storage/file_name_guard.hpp"
#include "storage/io_error.hpp"
#include "storage/whole_file.hpp"

namespace quorbis::storage {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "quorbis_lib::storage";

// Used for the conversion's success log line.
std::string plain(const fs::path& path) { return fw::utf8_lossy(path.native()); }

// What the page may name as a destination: only what the user picked in a save dialog.
fw::Status check_granted(const fw::AppHandle& app, std::string_view destination,
                         std::string_view prefix) {
  // An empty Status means granted; otherwise the error names the destination in quotes after the
  // caller's prefix.
  if (fw::is_granted_path(app, destination)) return {};
  return fw::make_error(std::string(prefix) + "the destination " +
                        fw::log::quoted(fs::path(destination)) +
                        " was not chosen in a save dialog");
}

fw::Result<fw::Json> export_take(fw::AppHandle& app, const std::string& filename,
                                 const std::string& destination_path) {
  // The name is checked before any path is built from it.
  if (auto checked = check_file_name(filename); !checked) return std::move(checked).take_error();
  // The adjusted path is the one written, so it is the one the user must have chosen.
  const fs::path destination = mp4_destination(destination_path);
  // Example: "clip.mov" becomes "clip.mp4", and it is "clip.mp4" that must have been granted.
  if (auto granted = check_granted(app, destination.native(), "Failed to export video: "); !granted)
    return std::move(granted).take_error();
  auto videos = get_videos_dir(app);
  if (!videos) return std::move(videos).take_error();

  // Only a regular file of the folder is exported: never one a link leads to outside it, never a
  // FIFO whose reading would not end. A missing take fails below with the copy's own cause.
  fs::path source;
  // resolve_inside reports failure through a nonzero error code and otherwise fills source.
  if (const auto ec = resolve_inside(*videos, filename, source))
    return fw::make_error("Failed to export video: " + os_cause(ec));
  std::error_code kind;
  // exists returns false on an error too, so an entry whose status cannot be read also passes here
  // and fails later at the copy or conversion.
  if (fs::exists(source, kind) && !fs::is_regular_file(source, kind))
    return fw::make_error("Failed to export video: " +
                          os_cause(make_error_code(ContainedError::NotRegularFile)));
  fw::log::info(kTarget, "[STORAGE] Exporting video: " + fw::log::quoted(source) + " -> " +
                             fw::log::quoted(destination));
  // Only the source name chooses copy or conversion; the destination always ends in .mp4.
  if (filename.ends_with(".mp4")) {
    if (const auto ec = copy_file_replacing(source, destination))
      return fw::make_error("Failed to copy video file: " + os_cause(ec));
    fw::log::info(kTarget, "[STORAGE] ✅ Successfully exported MP4 video (direct copy)");
    return fw::Json(nullptr);
  }
  // The app's stop token lets the app stop both the FFmpeg search and the conversion run.
  if (auto converted = convert_webm_to_mp4(source, destination, media::single_export_locations(),
                                           app.stop_token());
      !converted)
    return std::move(converted).take_error();
  fw::log::info(kTarget, "[STORAGE] ✅ Successfully exported WebM video as MP4 (converted)");
  return fw::Json(nullptr);
}

fw::Result<fw::Json> copy_from_scratch(fw::AppHandle& app, const std::string& source_path,
                                       const std::string& destination_path) {
  constexpr std::string_view kPrefix = "Failed to copy file: ";
  auto data_dir = get_app_data_dir(app);
  if (!data_dir) return std::move(data_dir).take_error();
  const fs::path scratch = *data_dir / kScratchFolder;
  // Containment is judged on resolved paths, so links or ".." that lead out of the scratch folder
  // are refused, as is the scratch folder itself.
  if (!is_inside_folder(source_path, scratch))
    return fw::make_error(std::string(kPrefix) + "the source " +
                          fw::log::quoted(fs::path(source_path)) +
                          " is not a file of the export folder " + fw::log::quoted(scratch));
  if (auto granted = check_granted(app, destination_path, kPrefix); !granted)
    return std::move(granted).take_error();

  // The resolved path is what was checked, so that is what is read.
  std::error_code ec;
  const fs::path source = fs::canonical(source_path, ec);
  if (ec) return fw::make_error(std::string(kPrefix) + os_cause(ec));
  if (const auto failed = copy_file_replacing(source, destination_path))
    return fw::make_error(std::string(kPrefix) + os_cause(failed));
  fw::log::info(kTarget, "[STORAGE] Copied file from " + source_path + " to " + destination_path);
  return fw::Json(nullptr);
}

}  // namespace

fs::path mp4_destination(std::string_view destination) {
  fs::path path{std::string(destination)};
  // ends_with is case-sensitive: "a.MP4" becomes "a.mp4", and "clip" becomes "clip.mp4".
  if (!destination.ends_with(".mp4")) path.replace_extension("mp4");
  return path;
}

std::vector<std::string> webm_to_mp4_arguments(const fs::path& input, const fs::path& output) {
  // H.264 at CRF 20 with an 8000k bitrate setting and a keyframe every 60 frames, plus AAC audio
  // at 128k; -y lets FFmpeg write over the temporary file that already exists.
  return {"-i",   input.string(), "-c:v",  "libx264", "-preset", "fast",         "-crf",
          "20",   "-b:v",         "8000k", "-g",      "60",      "-keyint_min",  "60",
          "-c:a", "aac",          "-b:a",  "128k",    "-y",      output.string()};
}

fw::Status convert_webm_to_mp4(const fs::path& input, const fs::path& output,
                               const media::FfmpegLocations& where, std::stop_token stop) {
  auto ffmpeg = media::find_ffmpeg(where, kExportFfmpegFinderTexts, stop);
  if (!ffmpeg) return std::move(ffmpeg).take_error();
  fw::log::info(kTarget, "[STORAGE] Converting WebM to MP4: " + fw::log::quoted(input) + " -> " +
                             fw::log::quoted(output));
  // The extension stays last, for FFmpeg picks the container by it.
  std::optional<FileReplacement> written;
  const auto unwritable = [&output](const std::error_code& ec) {
    return fw::make_error("FFmpeg conversion failed: cannot write " + fw::log::quoted(output) +
                          ": " + os_cause(ec));
  };
  // The temporary file is created before FFmpeg runs, and its name carries the output's extension.
  if (const auto ec = FileReplacement::create(output, output.extension().native(), written))
    return unwritable(ec);
  fw::process::Command command{*ffmpeg, webm_to_mp4_arguments(input, written->temporary())};
  command.stop = std::move(stop);
  auto ran = fw::process::run(command);
  // Two failures are told apart: run giving no result, and a run whose status is not success,
  // which is reported with FFmpeg's standard error text.
  if (!ran) return fw::make_error("Failed to execute FFmpeg: " + ran.error());
  if (!ran->status.success()) {
    const std::string complaint = fw::utf8_lossy(ran->err);
    fw::log::error(kTarget, "[STORAGE] FFmpeg conversion failed: " + complaint);
    return fw::make_error("FFmpeg conversion failed: " + complaint);
  }
  // The destination is replaced only at this point, after FFmpeg has succeeded.
  if (const auto ec = written->commit(false)) return unwritable(ec);
  fw::log::info(kTarget, "[STORAGE] ✅ Converted WebM to MP4: " + plain(output));
  return {};
}

bool is_inside_folder(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  if (ec) return false;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return false;
  // Compares whole path components: "/a/bc" is not inside "/a/b", because "bc" differs from "b".
  const auto [in_root, in_path] =
      std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  // root must be a full prefix of the path, with at least one component left over, so the folder
  // itself is not inside itself.
  return in_root == root.end() && in_path != resolved.end();
}

fw::Result<fw::Json> export_video(const fw::Json& args, fw::AppHandle& app) {
  // The page names its arguments in camelCase, e.g. "destinationPath".
  auto filename = fw::args::required<std::string>(args, "export_video", "filename");
  if (!filename) return std::move(filename).take_error();
  auto destination = fw::args::required<std::string>(args, "export_video", "destinationPath");
  if (!destination) return std::move(destination).take_error();
  return export_take(app, *filename, *destination);
}

fw::Result<fw::Json> copy_file(const fw::Json& args, fw::AppHandle& app) {
  auto source = fw::args::required<std::string>(args, "copy_file", "sourcePath");
  if (!source) return std::move(source).take_error();
  auto destination = fw::args::required<std::string>(args, "copy_file", "destinationPath");
  if (!destination) return std::move(destination).take_error();
  return copy_from_scratch(app, *source, *destination);
}

fw::Result<fw::Json> reveal(const std::string& file_path, std::chrono::milliseconds time_limit) {
  // The file manager's own error text follows the prefix.
  if (auto shown = fw::reveal_in_file_manager(file_path, time_limit); !shown)
    return fw::make_error("Failed to open Finder: " + shown.error());
  return fw::Json(nullptr);
}

fw::Result<fw::Json> reveal_file_in_finder(const fw::Json& args, fw::AppHandle& /*app*/) {
  auto file = fw::args::required<std::string>(args, "reveal_file_in_finder", "filePath");
  if (!file) return std::move(file).take_error();
  // Called with one argument, so reveal uses its declared default time limit.
  return reveal(*file);
}

}  // namespace quorbis::storage
