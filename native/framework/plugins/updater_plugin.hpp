#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/plugins/minisign.hpp"
#include "framework/plugins/package_install.hpp"

// The updater: reads an update feed over HTTPS, downloads the package it names with progress
// events, verifies the package's minisign signature against the configured public key, and
// swaps the installed application folder for the package's. Commands:
//   "plugin:updater|check"                {}                -> null | {id, currentVersion,
//                                                               version, date, body}
//   "plugin:updater|download"             {id, progress?}   -> null (the package, verified)
//   "plugin:updater|install"              {id}              -> null
//   "plugin:updater|download_and_install" {id, progress?}   -> null
// While downloading, the event "updater://download" carries {progress, event, data}: "Started"
// with data {contentLength} (when announced), "Progress" with {chunkLength}, "Finished".
// The feed: {version, notes, pub_date, platforms: {"<os>-<arch>": {url, signature}}}, the
// signature being the base64 of the package's minisign signature file.
namespace fw::plugins {

// The largest package downloaded unless the application says otherwise. A desktop application
// with the programs it ships packs to a few hundred megabytes; a gibibyte leaves room for growth
// while a feed that names something far larger (by mistake or not) no longer fills the disk and
// takes the connection for an hour before its signature is even checked.
inline constexpr std::uint64_t kDefaultMaxPackageBytes = 1024ull * 1024 * 1024;

struct UpdaterOptions {
  std::vector<std::string> endpoints;  // HTTPS addresses of the feed, tried in order
  std::string public_key;              // base64 of a minisign public-key file
  std::string current_version;         // a semantic version
  // The folder that an update replaces; empty: the folder of the running executable.
  std::filesystem::path app_folder;
  // A file inside the application folder that names its version; only a folder that has one is
  // updated, and a package must name the version the feed announced.
  std::string version_file;
  std::filesystem::path ca_file;  // empty: the system's trust store
  // Where packages are downloaded to; empty: the system's temporary folder.
  std::filesystem::path download_dir;
  // A larger package is refused as soon as its size is known: announced, or once that many bytes
  // have arrived.
  std::uint64_t max_package_bytes = kDefaultMaxPackageBytes;
  // The same for a package signed in the whole-file form, which is checked in memory.
  std::uint64_t max_whole_file_bytes = minisign::kMaxWholeFileBytes;
  package::UnpackLimits unpack_limits;
};

// The feed's platform key of this build, such as "linux-x86_64".
std::string update_target();

std::unique_ptr<Plugin> make_updater_plugin(UpdaterOptions options);

}  // namespace fw::plugins
