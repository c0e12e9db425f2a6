#include "export/ffmpeg_finder.hpp"

#include <system_error>

#include "export/export_types.hpp"
#include "framework/log.hpp"
#include "framework/process.hpp"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace quorbis::batch_export {
namespace {

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
#if defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  const auto exe = std::filesystem::canonical(buffer.c_str(), ec);
#else
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

bool metadata_readable(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

}  // namespace

FfmpegLocations default_ffmpeg_locations() {
  FfmpegLocations where;
  where.bundled_dir = executable_dir();
  where.system_paths = {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"};
  return where;
}

fw::Result<std::string> find_ffmpeg(const FfmpegLocations& where) {
  if (where.bundled_dir) {
    const auto bundled = *where.bundled_dir / "ffmpeg";
    if (metadata_readable(bundled)) {
      fw::log::info(kLogTarget,
                    "[BATCH_EXPORT] Found bundled ffmpeg at: " + fw::log::quoted(bundled));
      return bundled.string();
    }
    fw::log::debug(kLogTarget,
                   "[BATCH_EXPORT] Bundled ffmpeg not found at: " + fw::log::quoted(bundled));
  }
  for (const auto& path : where.system_paths) {
    if (metadata_readable(path)) {
      fw::log::info(kLogTarget, "[BATCH_EXPORT] Found system ffmpeg at: " + fw::log::quoted(path));
      return path.string();
    }
  }
  if (fw::process::run({where.search_name, {"-version"}})) {
    fw::log::info(kLogTarget, "[BATCH_EXPORT] Found ffmpeg in system PATH");
    return where.search_name;
  }
  return fw::make_error(std::string(kFfmpegNotFound));
}

std::string probe_program_for(const std::string& ffmpeg) {
  const std::filesystem::path located(ffmpeg);
  if (located.has_parent_path()) {
    const auto beside = located.parent_path() / "ffprobe";
    if (metadata_readable(beside)) return beside.string();
  }
  return "ffprobe";
}

std::string probe_program(const FfmpegLocations& where) {
  if (where.bundled_dir && metadata_readable(*where.bundled_dir / "ffmpeg"))
    return probe_program_for((*where.bundled_dir / "ffmpeg").string());
  for (const auto& path : where.system_paths)
    if (metadata_readable(path)) return probe_program_for(path.string());
  return probe_program_for(where.search_name);
}

}  // namespace quorbis::batch_export
