#pragma once

#include <filesystem>
#include <string>

#include "framework/result.hpp"

// Installing an application folder from a package (a tar archive of the folder's contents, in
// any compression libarchive reads): unpacked into a new folder beside the installed one, checked,
// and only then swapped in with a rename, so any failure leaves the installed folder as it was.
namespace fw::package {

// Unpacks `archive` into the folder `into` (which must exist). An entry that would land outside
// it (an absolute path, a ".." step, a link pointing out of it) or that is no file, folder or
// link is refused.
Status unpack(const std::filesystem::path& archive, const std::filesystem::path& into);

struct InstallRequest {
  std::filesystem::path archive;
  std::filesystem::path app_folder;
  // The file inside the folder that names the folder's version; the installed folder must have
  // one, and the package's must name `expected_version`.
  std::string version_file;
  std::string expected_version;
};

Status install(const InstallRequest& request);

// The version written in `folder`'s version file.
Result<std::string> folder_version(const std::filesystem::path& folder,
                                   const std::string& version_file);

}  // namespace fw::package
