#pragma once

#include <filesystem>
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

// Writes `bytes` to a new file beside `path`, flushes it to disk and renames it over `path`, so
// readers see either the old or the new content, never a part. A failure leaves `path` as it was.
std::error_code replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Removes what `replace_file_atomically` left beside `path` when its process died mid-write: the
// temporary files of processes that no longer run. Those of this process and of any process
// still running (another instance writing at this moment) stay. Failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace quorbis::storage
