#include "storage/contained_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace quorbis::storage {
namespace {

namespace fs = std::filesystem;

class Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "contained file"; }
  std::string message(int value) const override {
    switch (static_cast<ContainedError>(value)) {
      case ContainedError::OutsideFolder:
        return "the entry leads outside its folder";
      case ContainedError::NotRegularFile:
        return "the entry is not a regular file";
    }
    return "unknown error";
  }
};

// Both canonical: no ".", "..", links or trailing separator left to fool the comparison.
bool strictly_below(const fs::path& file, const fs::path& dir) {
  const auto [d, f] = std::mismatch(dir.begin(), dir.end(), file.begin(), file.end());
  return d == dir.end() && f != file.end();
}

}  // namespace

std::error_code make_error_code(ContainedError error) {
  static const Category category;
  return {static_cast<int>(error), category};
}

std::error_code resolve_inside(const fs::path& folder, std::string_view name, fs::path& out) {
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return ec;
  const fs::path entry = root / std::string(name);
  const fs::path real = fs::canonical(entry, ec);
  if (ec == std::errc::no_such_file_or_directory) {
    // Nothing there yet, or a link to nowhere, which the open with O_NOFOLLOW then refuses.
    out = entry;
    return {};
  }
  if (ec) return ec;
  if (!strictly_below(real, root)) return ContainedError::OutsideFolder;
  out = real;
  return {};
}

std::error_code open_regular(const fs::path& path, int flags, bool truncate, int& fd) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer; O_NOFOLLOW: a link swapped in
  // since the path was resolved is refused.
  const int opened = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (opened < 0) return {errno, std::system_category()};
  struct stat info {};
  if (::fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
    const std::error_code ec = S_ISDIR(info.st_mode)
                                   ? std::error_code(EISDIR, std::system_category())
                                   : make_error_code(ContainedError::NotRegularFile);
    ::close(opened);
    return ec;
  }
  if (truncate && ::ftruncate(opened, 0) != 0) {
    const std::error_code ec(errno, std::system_category());
    ::close(opened);
    return ec;
  }
  fd = opened;
  return {};
}

}  // namespace quorbis::storage
