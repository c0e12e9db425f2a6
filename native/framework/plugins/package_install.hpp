#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "framework/result.hpp"

// Installing an application folder from a package (a tar archive of the folder's contents, in
// any compression libarchive reads): unpacked into a new folder beside the installed one, checked,
// and only then swapped in with a rename, so any failure leaves the installed folder as it was.
namespace fw::package {

// How much a package may unpack to: its files' sizes added up, checked before each file is
// written, so a package made to fill the disk stops at the limit instead of at a full disk.
struct UnpackLimits {
  // At most this many times the package's own size. A tarball of a program folder shrinks to a
  // half or a third with gzip and to a tenth at best with xz; twenty leaves room for any honest
  // package, while a few kilobytes of zeros that would unpack to gigabytes are stopped.
  std::uint64_t max_ratio = 20;
  // And never more than this in all: an application folder holds a few hundred megabytes, and an
  // update is unpacked beside the installed folder, so it needs that much free space again.
  std::uint64_t max_bytes = 4ull * 1024 * 1024 * 1024;
};

// Unpacks `archive` into the folder `into` (which must exist). An entry that would land outside
// it (an absolute path, a ".." step, a link pointing out of it) or that is no file, folder or
// link is refused, and so is a package that would unpack to more than `limits` allow.
Status unpack(const std::filesystem::path& archive, const std::filesystem::path& into,
              const UnpackLimits& limits = {});

struct InstallRequest {
  std::filesystem::path archive;
  std::filesystem::path app_folder;
  // The file inside the folder that names the folder's version; the installed folder must have
  // one, and the package's must name `expected_version`.
  std::string version_file;
  std::string expected_version;
  UnpackLimits limits;
};

Status install(const InstallRequest& request);

// The version written in `folder`'s version file.
Result<std::string> folder_version(const std::filesystem::path& folder,
                                   const std::string& version_file);

}  // namespace fw::package
