/*
 * Writes uploaded media into the data folders. Videos arrive as base64 chunks in order: chunk 0
 * creates or empties "<name>.partial", later chunks append to it, and the last chunk syncs it and
 * renames it to the final name, so that name is given to the file only after all of it is written
 * and synced. Thumbnails arrive whole, are decoded and are written with write_whole_file. Both
 * commands log their steps, and print_lines also copies some lines to standard output, one write
 * per group.
 */
#include "storage/upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "framework/args.hpp"
#include "framework/log.hpp"
#include "storage/app_data_dir.hpp"
#include "storage/base64.hpp"
#include "storage/contained_file.hpp"
#include "storage/file_name_guard.hpp"
#include "storage/io_error.hpp"
#include "storage/whole_file.hpp"

namespace quorbis::storage {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "quorbis_lib::storage";
constexpr const char* kRule = "[STORAGE] =========================================";

// Owns one descriptor and closes it on destruction; fd_ is -1 once closed or when the open failed,
// and copying is disabled so the descriptor is closed once.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  explicit operator bool() const { return fd_ >= 0; }

  std::error_code write_all(std::string_view bytes) const {
    while (!bytes.empty()) {
      // write may accept fewer bytes than asked; the loop drops what was written and retries the
      // rest, and repeats the call after EINTR.
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return last_os_error();
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

  std::error_code sync() const { return ::fsync(fd_) == 0 ? std::error_code{} : last_os_error(); }

  // Closing now reports a late write error that the destructor would have to swallow.
  std::error_code close() {
    // fd_ becomes -1 before the close, so the destructor does not close the descriptor a second
    // time, even when close fails.
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? std::error_code{} : last_os_error();
  }

 private:
  int fd_;
};

fw::Error failure(std::string_view prefix, const std::error_code& ec) {
  return fw::make_error(std::string(prefix) + os_cause(ec));
}

// Makes the rename itself durable; a folder that cannot be synced costs durability, not data.
void sync_directory(const fs::path& dir) {
  // Opening the folder read-only is enough to fsync it; if the open fails, nothing is done.
  FileHandle handle(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle) (void)handle.sync();
}

// One write per group, so the lines of calls running at once do not interleave.
void print_lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (const auto line : lines) {
    text += line;
    text += '\n';
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

fw::Result<std::string> save_video_file_chunk_to_dir(const fs::path& dir, std::string_view name,
                                                     std::string data, std::uint32_t chunk_index,
                                                     std::uint32_t total_chunks) {
  // These checks run before any decoding or file access, so a refused call leaves the folder
  // untouched.
  if (auto checked = check_file_name(name); !checked) return std::move(checked).take_error();
  if (total_chunks == 0) return fw::make_error("total_chunks must be greater than 0");
  // For example, totalChunks 3 accepts indexes 0, 1 and 2.
  if (chunk_index >= total_chunks)
    return fw::make_error("chunk_index " + std::to_string(chunk_index) +
                          " must be less than total_chunks " + std::to_string(total_chunks));
  const std::string stored = normalize_video_filename(name);
  const fs::path final_path = dir / stored;
  fs::path partial_path;

  // Decoding in place reuses the argument's buffer; a chunk that is not strict base64 fails here,
  // before the partial file is opened.
  if (auto decoded = base64_decode_in_place(data); !decoded)
    return fw::make_error("Failed to decode video data: " + decoded.error());

  const bool first = chunk_index == 0;
  const std::string_view write_error =
      first ? "Failed to write first video chunk: " : "Failed to append video chunk: ";
  int fd = -1;
  // The partial name is resolved inside the folder, so an existing link leading elsewhere is
  // refused; the first chunk opens with O_CREAT and truncation, later chunks with O_APPEND only.
  std::error_code opened = resolve_inside(dir, stored + ".partial", partial_path);
  if (!opened)
    opened =
        open_regular(partial_path, first ? O_WRONLY | O_CREAT : O_WRONLY | O_APPEND, first, fd);
  // Wraps the descriptor even when the open failed (fd stays -1), so every return below closes
  // what was opened.
  FileHandle file(fd);
  if (!file) {
    const std::error_code ec = opened;
    if (first) return failure("Failed to create partial video file: ", ec);
    // A later chunk whose partial file is absent is reported with 1-based counting, e.g. index 1
    // of 3 reads "chunk 2 of 3".
    if (ec == std::errc::no_such_file_or_directory)
      return fw::make_error("Missing partial file for chunk " + std::to_string(chunk_index + 1) +
                            " of " + std::to_string(total_chunks));
    return failure("Failed to open partial video file for append: ", ec);
  }
  if (const auto ec = file.write_all(data)) return failure(write_error, ec);

  // chunk_index < total_chunks, so the sum cannot overflow.
  if (chunk_index + 1 != total_chunks) {
    // A chunk that is not the last closes without fsync and answers the stored name; only the last
    // chunk syncs.
    if (const auto ec = file.close()) return failure(write_error, ec);
    return stored;
  }

  // The finished file is on disk before its final name appears.
  if (const auto ec = file.sync()) return failure(write_error, ec);
  if (const auto ec = file.close()) return failure(write_error, ec);
  struct stat info {};
  // A final file that stat can read is unlinked first; a failed unlink stops here and leaves the
  // finished partial file in place.
  if (::stat(final_path.c_str(), &info) == 0 && ::unlink(final_path.c_str()) != 0)
    return failure("Failed to remove existing video file: ", last_os_error());
  if (::rename(partial_path.c_str(), final_path.c_str()) != 0)
    return failure("Failed to finalize video file: ", last_os_error());
  // Runs only after a successful rename, and its result is ignored.
  sync_directory(dir);
  return stored;
}

fw::Result<fw::Json> save_video_file(const fw::Json& args, fw::AppHandle& app) {
  constexpr std::string_view kCommand = "save_video_file";
  auto filename = fw::args::required<std::string>(args, kCommand, "filename");
  if (!filename) return std::move(filename).take_error();
  auto data = fw::args::required<std::string>(args, kCommand, "data");
  if (!data) return std::move(data).take_error();
  auto index = fw::args::required<std::uint32_t>(args, kCommand, "chunkIndex");
  if (!index) return std::move(index).take_error();
  auto count = fw::args::required<std::uint32_t>(args, kCommand, "totalChunks");
  if (!count) return std::move(count).take_error();
  // The name is checked here as well as in save_video_file_chunk_to_dir, before get_videos_dir
  // creates the folder.
  if (auto checked = check_file_name(*filename); !checked) return std::move(checked).take_error();

  auto dir = get_videos_dir(app);
  if (!dir) return std::move(dir).take_error();
  auto stored =
      save_video_file_chunk_to_dir(*dir, *filename, std::move(data).value(), *index, *count);
  if (!stored) return std::move(stored).take_error();

  // The log tells a finished upload from an appended chunk with the same index test the save uses.
  if (*index + 1 == *count)
    fw::log::info(kTarget, "[STORAGE] Saved video file: " + *stored + " (" +
                               std::to_string(*count) + " chunks)");
  else
    fw::log::info(kTarget, "[STORAGE] Appended chunk " + std::to_string(*index + 1) + " of " +
                               std::to_string(*count) + " for " + *stored);
  return fw::Json(*stored);
}

fw::Result<fw::Json> save_thumbnail_file(const fw::Json& args, fw::AppHandle& app) {
  constexpr std::string_view kCommand = "save_thumbnail_file";
  auto filename = fw::args::required<std::string>(args, kCommand, "filename");
  if (!filename) return std::move(filename).take_error();
  auto data = fw::args::required<std::string>(args, kCommand, "data");
  if (!data) return std::move(data).take_error();
  // Before the banner: the banner writes the name into the log as it is.
  if (auto checked = check_file_name(*filename); !checked) return std::move(checked).take_error();

  const std::string name_line = "[STORAGE] filename: " + *filename;
  const std::string length_line =
      "[STORAGE] data length: " + std::to_string(data->size()) + " characters";
  const std::string_view called_line = "[STORAGE] 🖼️  save_thumbnail_file CALLED/INVOKED";
  for (const std::string_view line : {std::string_view(kRule), called_line,
                                      std::string_view(name_line), std::string_view(length_line)})
    fw::log::info(kTarget, line);
  // The same banner goes to the log line by line and to standard output as one block, with a
  // closing rule only in the printed copy.
  print_lines({kRule, called_line, name_line, length_line, kRule});

  auto dir = get_thumbnails_dir(app);
  if (!dir) return std::move(dir).take_error();
  fs::path path;
  // A thumbnail entry that is a link out of the folder is refused here, before any decoding.
  if (const auto ec = resolve_inside(*dir, *filename, path))
    return fw::make_error("Failed to write thumbnail file: " + os_cause(ec));
  const std::string quoted_path = fw::log::quoted(path);

  fw::log::info(kTarget, "[STORAGE] Saving thumbnail: " + *filename +
                             " (base64 length: " + std::to_string(data->size()) + ")");
  // A text that is not strict base64 fails here, before anything is written.
  auto bytes = base64_decode(*data);
  if (!bytes) return fw::make_error("Failed to decode thumbnail data: " + bytes.error());

  const std::string size_text = std::to_string(bytes->size());
  const std::string attempt_line =
      "[STORAGE] Attempting to write thumbnail file to: " + quoted_path;
  const std::string_view trying_line = "[STORAGE] Trying to save thumbnail file...";
  fw::log::info(kTarget, "[STORAGE] Decoded thumbnail size: " + size_text + " bytes");
  fw::log::info(kTarget, attempt_line);
  fw::log::info(kTarget, trying_line);
  print_lines({attempt_line, trying_line});

  // On failure the answer names both the cause and its kind, e.g. "Failed to write thumbnail file:
  // Permission denied (os error 13) (kind: PermissionDenied)".
  if (const auto ec = write_whole_file(path, *bytes)) {
    const std::string cause = os_cause(ec);
    const std::string kind = error_kind_name(ec);
    const std::string failed_line = "[STORAGE] ❌ Failed to write thumbnail file: " + cause;
    const std::string_view aborted_line = "[STORAGE] ❌ Thumbnail file save operation failed";
    fw::log::error(kTarget, failed_line);
    fw::log::error(kTarget, aborted_line);
    fw::log::error(kTarget, "[STORAGE] Error kind: " + kind);
    print_lines({failed_line, aborted_line});
    return fw::make_error("Failed to write thumbnail file: " + cause + " (kind: " + kind + ")");
  }

  const std::string_view done_line =
      "[STORAGE] ✅ Thumbnail file save operation completed successfully";
  fw::log::info(kTarget, done_line);
  print_lines({done_line});
  fw::log::info(kTarget, "[STORAGE] ✅ Saved thumbnail file: " + *filename + " (" + size_text +
                             " bytes) at " + quoted_path);
  // Answers null on success; the thumbnail is stored under the name exactly as given.
  return fw::Json(nullptr);
}

}  // namespace quorbis::storage
