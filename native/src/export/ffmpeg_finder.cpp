/*
 * Locates the FFmpeg program by trying, in order, a copy in the running executable's folder, a
 * fixed list of system paths, and the bare name on the search path. Each step is logged through
 * caller-supplied FinderTexts. The first two steps only check that the path's metadata can be
 * read, and only the last starts the program. probe_program repeats the file checks without
 * logging to pick the matching ffprobe, and MediaInput decides whether the programs open a path or
 * an inherited descriptor.
 */
#include "export/ffmpeg_finder.hpp"

#include <system_error>

#include "framework/limits.hpp"
#include "framework/paths.hpp"
#include "framework/process.hpp"

namespace quorbis::media {
namespace {

std::optional<std::filesystem::path> executable_dir() {
  const auto exe = fw::executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

// Any kind of entry whose metadata can be read.
bool metadata_readable(const std::filesystem::path& path) {
  std::error_code ec;
  // status follows links, so a dangling link counts as missing, and an unreadable entry yields ec
  // instead of an exception.
  const auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

void say(const FinderTexts& texts, const FinderLine& line,
         const std::filesystem::path* place = nullptr) {
  // An empty text means the caller chose not to log this step.
  if (line.text.empty()) return;
  if (line.with_path && place) {
    fw::log::write(line.level, texts.log_target, std::string(line.text) + fw::log::quoted(*place));
  } else {
    fw::log::write(line.level, texts.log_target, line.text);
  }
}

}  // namespace

std::string MediaInput::argument() const {
  if (fd < 0) return path.string();
  return "/dev/fd/3";
}

std::vector<int> MediaInput::passed() const {
  if (fd < 0) return {};
  return {fd};
}

FfmpegLocations batch_export_locations() {
  FfmpegLocations where;
  where.bundled_dir = executable_dir();
  where.system_paths = {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"};
  return where;
}

FfmpegLocations single_export_locations() {
  FfmpegLocations where;
  where.bundled_dir = executable_dir();
  return where;
}

fw::Result<std::string> find_ffmpeg(const FfmpegLocations& where, const FinderTexts& texts,
                                    std::stop_token stop) {
  if (where.bundled_dir) {
    const auto bundled = *where.bundled_dir / "ffmpeg";
    say(texts, texts.looking_beside, &bundled);
    // Presence alone is enough here; whether the file can be executed is not checked.
    if (metadata_readable(bundled)) {
      say(texts, texts.found_beside, &bundled);
      return bundled.string();
    }
    say(texts, texts.missing_beside, &bundled);
  }
  for (const auto& path : where.system_paths) {
    if (metadata_readable(path)) {
      say(texts, texts.found_system, &path);
      return path.string();
    }
  }
  say(texts, texts.checking_search_path);
  // The search-path candidate is the only one actually started, and the stop token and the helper
  // time limit bound that run.
  fw::process::Command version{where.search_name, {"-version"}};
  version.stop = std::move(stop);
  if (fw::process::run(version, fw::limits::kHelperProgramTimeLimit)) {
    say(texts, texts.found_on_search_path);
    return where.search_name;
  }
  say(texts, texts.not_found_line);
  return fw::make_error(std::string(texts.not_found));
}

std::string probe_program_for(const std::string& ffmpeg) {
  const std::filesystem::path located(ffmpeg);
  // A bare name such as "ffmpeg" has no parent, so its probe also comes from the search path;
  // "/usr/bin/ffmpeg" gives "/usr/bin/ffprobe" when that file exists.
  if (located.has_parent_path()) {
    const auto beside = located.parent_path() / "ffprobe";
    if (metadata_readable(beside)) return beside.string();
  }
  return "ffprobe";
}

// Makes the same file checks in the same order, then falls through to the search name without
// running it.
std::string probe_program(const FfmpegLocations& where) {
  if (where.bundled_dir && metadata_readable(*where.bundled_dir / "ffmpeg"))
    return probe_program_for((*where.bundled_dir / "ffmpeg").string());
  for (const auto& path : where.system_paths)
    if (metadata_readable(path)) return probe_program_for(path.string());
  return probe_program_for(where.search_name);
}

}  // namespace quorbis::media
