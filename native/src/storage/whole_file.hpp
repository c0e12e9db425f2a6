#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// Whole-file reads and writes that report the system's own error, so callers can put their own
// text in front of it.
namespace quorbis::storage {

// Reads every byte of `path` into `out`; anything but a regular file is refused without waiting.
std::error_code read_whole_file(const std::filesystem::path& path, std::string& out);

// Creates `path` or replaces its content in place (mode 0666 before the umask). A link, or
// anything but a regular file, in its place is refused.
std::error_code write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// A new file beside `path` that is renamed over it once complete. Readers see either the old or
// the new content, never a part; a failure leaves `path` as it was; and since a rename replaces
// the entry at `path` itself, a link standing there (put there by someone else between a choice
// of the place and the write) is replaced, never written through. Dropped before `commit`, the
// new file is removed.
class FileReplacement {
 public:
  // `suffix` ends the new file's name, for a program that tells a format by the extension.
  static std::error_code create(const std::filesystem::path& path, std::string_view suffix,
                                std::optional<FileReplacement>& out);
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  int fd() const { return fd_; }
  // Where the new file is, for a program that writes it by its name.
  const std::filesystem::path& temporary() const { return temporary_; }
  // Closes the new file (flushed to disk first when `sync`) and renames it over the path.
  std::error_code commit(bool sync);

 private:
  FileReplacement(std::filesystem::path path, std::filesystem::path temporary, int fd);
  std::filesystem::path path_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

// Writes `bytes` as a FileReplacement of `path`, flushed to disk.
std::error_code replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Copies the regular file `source` (contents and permission bits) as a FileReplacement of
// `destination`. Anything but a regular file at `source` is refused without waiting.
std::error_code copy_file_replacing(const std::filesystem::path& source,
                                    const std::filesystem::path& destination);

// Removes what `replace_file_atomically` left beside `path` when its process died mid-write: the
// temporary files of processes that no longer run. Those of this process and of any process
// still running (another instance writing at this moment) stay. Failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace quorbis::storage
