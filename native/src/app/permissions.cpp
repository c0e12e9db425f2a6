/*
 * Builds the application's own permission manifest and loads the main capability that is compiled
 * into the build. Each name in a fixed list gets an allow permission and, with one exception, a
 * deny permission, both named after the command with hyphens. The two path commands get plain
 * allow permissions, added after the loop. Both this manifest and the capability feed the
 * resolution in build_app_context.
 */
#include "app/permissions.hpp"

#include <algorithm>
#include <stdexcept>

#include "capability.hpp"

namespace quorbis {
namespace {

// Twenty-six names: the dispatcher's table without get_video_path and get_thumbnail_path, whose
// permissions are added after the loop.
constexpr const char* kCoveredCommands[] = {
    "check_test_trigger",
    "copy_file",
    "delete_thumbnail_file",
    "delete_video_file",
    "export_video",
    "get_disk_space_info",
    "get_recent_logs",
    "get_settings",
    "get_system_performance",
    "get_thumbnail_file",
    "get_video_file",
    "greet",
    "is_debug_build",
    "log_console",
    "log_to_file",
    "reveal_file_in_finder",
    "save_thumbnail_file",
    "save_video_file",
    "start_batch_export",
    "test_command",
    "test_logging",
    "test_save_file_thumbnail",
    "test_save_file_video",
    "update_setting",
    "update_settings",
    "write_test_log",
};

std::string hyphenated(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

}  // namespace

fw::acl::Manifest app_permission_manifest() {
  fw::acl::Manifest manifest;
  manifest.prefix = "";
  // Example: "get_video_file" yields "allow-get-video-file", which allows that command, and
  // "deny-get-video-file", which denies it.
  for (const std::string command : kCoveredCommands) {
    manifest.permissions.push_back({"allow-" + hyphenated(command), {command}, {}, {}});
    if (command != "get_system_performance")
      manifest.permissions.push_back({"deny-" + hyphenated(command), {}, {command}, {}});
  }
  manifest.permissions.push_back({"get-video-path", {"get_video_path"}, {}, {}});
  manifest.permissions.push_back({"get-thumbnail-path", {"get_thumbnail_path"}, {}, {}});
  return manifest;
}

fw::acl::Capability main_capability() {
  auto capability = fw::acl::parse_capability(build::kMainCapabilityJson);
  // The file is part of the build; a broken one must stop the start, not run without permissions.
  if (!capability) throw std::runtime_error(capability.error());
  return std::move(capability).value();
}

}  // namespace quorbis
