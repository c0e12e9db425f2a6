#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"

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
};

// The feed's platform key of this build, such as "linux-x86_64".
std::string update_target();

std::unique_ptr<Plugin> make_updater_plugin(UpdaterOptions options);

}  // namespace fw::plugins
