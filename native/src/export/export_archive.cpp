/*
 * Writes a batch export's ZIP archive with minizip: each take's entry name comes from its exercise
 * and start time and is made unique within one export, then every converted file is copied in 1
 * MiB chunks into its own Deflate entry, and the notes follow last. Each entry passes through
 * open_entry, write_bytes and close_entry in that order on the one zip handle. A single DOS time
 * stamp, taken when the archive is begun, is shared by all entries.
 */
#include "export/export_archive.hpp"

#include <limits.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <unordered_set>

#include "export/comment_band.hpp"
#include "export/unicode_text.hpp"

namespace quorbis::batch_export {
namespace {

constexpr std::size_t kCopyChunk = 1 << 20;
// The size check uses ">=", so a size of exactly 0xFFFFFFFF is refused as well, since that value
// is the ZIP marker for Zip64 sizes.
constexpr std::uint64_t kMaxEntryBytes = 0xFFFFFFFFull;  // from here on Zip64 would be needed
// Unix in the high byte, so that readers take the permissions from the upper attribute half.
constexpr uLong kVersionMadeBy = (3u << 8) | 20u;
// The regular-file type bits plus mode rw-r--r--, in octal; open_entry shifts it into the upper
// half of the external attributes.
constexpr uLong kRegularFileRwRR = 0100644u;
// General-purpose bit 11, which marks the name as UTF-8; open_entry sets it only for names with a
// byte of 0x80 or above.
constexpr uLong kUtf8NameFlag = 0x800;
constexpr const char* kTooLarge = "the file is 4 GiB or larger, which needs Zip64 extensions";
constexpr std::string_view kEntryExtension = ".mp4";

std::string errno_text(int err) { return std::strerror(err); }

// Maps minizip and zlib return codes to text. For ZIP_ERRNO the caller must have cleared errno
// before the call and saved it right after; if errno stayed 0, EIO is reported.
std::string writer_error(int code, int saved_errno) {
  switch (code) {
    case ZIP_ERRNO:
      return errno_text(saved_errno != 0 ? saved_errno : EIO);
    case ZIP_PARAMERROR:
      return "invalid parameter";
    case ZIP_BADZIPFILE:
      return "bad zip file";
    case ZIP_INTERNALERROR:
      return "internal error";
    case Z_STREAM_ERROR:
      return "stream error";
    case Z_DATA_ERROR:
      return "data error";
    case Z_MEM_ERROR:
      return "insufficient memory";
    case Z_BUF_ERROR:
      return "buffer error";
    default:
      return "error " + std::to_string(code);
  }
}

struct ZipCloser {
  void operator()(void* zip) const { zipClose(zip, nullptr); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

bool is_ascii(std::string_view text) {
  for (const unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Sets `representable` to false when gmtime_r fails or the year falls outside 0-9999, keeping the
// name's fixed-width year. For example, 2026-03-07 14:05:09 UTC gives "2026-03-07_140509".
std::string format_utc(std::time_t seconds, bool& representable) {
  std::tm utc{};
  representable =
      gmtime_r(&seconds, &utc) != nullptr && utc.tm_year + 1900 >= 0 && utc.tm_year + 1900 <= 9999;
  if (!representable) return {};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d_%02d%02d%02d", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buffer;
}

// Starts an entry; the error is the writer's text.
fw::Status open_entry(void* zip, const std::string& name, uLong stamp) {
  zip_fileinfo info{};
  info.dosDate = stamp;
  info.internal_fa = 0;
  info.external_fa = kRegularFileRwRR << 16;
  errno = 0;
  // Raw Deflate (-MAX_WBITS) with no password or extra fields; the final 0 turns Zip64 records
  // off, which is why add_file caps sizes.
  const int rc = zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                         DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                         kVersionMadeBy, is_ascii(name) ? 0 : kUtf8NameFlag, 0);
  if (rc != ZIP_OK) return fw::make_error(writer_error(rc, errno));
  return {};
}

fw::Status write_bytes(void* zip, const char* data, std::size_t size) {
  errno = 0;
  const int rc = zipWriteInFileInZip(zip, data, static_cast<unsigned>(size));
  if (rc != ZIP_OK) return fw::make_error(writer_error(rc, errno));
  return {};
}

fw::Status close_entry(void* zip) {
  errno = 0;
  const int rc = zipCloseFileInZip(zip);
  if (rc != ZIP_OK) return fw::make_error(writer_error(rc, errno));
  return {};
}

fw::Status add_file(void* zip, const ArchiveEntry& entry, uLong stamp) {
  if (auto opened = open_entry(zip, entry.name, stamp); !opened)
    return fw::make_error("Failed to add video to zip: " + opened.error());
  errno = 0;
  FileHandle file(std::fopen(entry.file.c_str(), "rb"));
  if (!file) return fw::make_error("Failed to read video file: " + errno_text(errno));
  // A regular file whose size already reaches the cap fails before any of its bytes are written;
  // other kinds of file have no size to trust, so only the running count below catches them.
  if (struct stat st{}; ::fstat(::fileno(file.get()), &st) == 0 && S_ISREG(st.st_mode) &&
                        static_cast<std::uint64_t>(st.st_size) >= kMaxEntryBytes)
    return fw::make_error(std::string("Failed to write video to zip: ") + kTooLarge);
  std::vector<char> buffer(kCopyChunk);
  std::uint64_t copied = 0;
  for (;;) {
    errno = 0;
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    // fread returns 0 both at end of file and on error, and ferror tells the two apart.
    if (n == 0 && std::ferror(file.get()))
      return fw::make_error("Failed to read video file: " + errno_text(errno != 0 ? errno : EIO));
    if (n == 0) break;
    copied += n;
    // Counts the bytes actually read, so a source that grows during the copy, or one fstat could
    // not size, is still stopped before reaching the cap.
    if (copied >= kMaxEntryBytes)
      return fw::make_error(std::string("Failed to write video to zip: ") + kTooLarge);
    if (auto written = write_bytes(zip, buffer.data(), n); !written)
      return fw::make_error("Failed to write video to zip: " + written.error());
  }
  if (auto closed = close_entry(zip); !closed)
    return fw::make_error("Failed to write video to zip: " + closed.error());
  return {};
}

// An entry name in its two parts: the sanitised exercise, which may be cut, and the start.
struct EntryParts {
  std::string exercise;
  std::string when;
};

// For example, "Bench Press!" is lower-cased to "bench press!" and then becomes "bench-press-".
// U+FFFD counts as not alphanumeric and so becomes "-".
EntryParts entry_parts(const VideoExportData& take) {
  std::string sanitised;
  unicode::for_each_char(unicode::to_lower(take.exercise_name),
                         [&sanitised](char32_t c, std::string_view bytes) {
                           if (c == U'_' || (c != U'\uFFFD' && unicode::is_alphanumeric(c)))
                             sanitised += bytes;
                           else
                             sanitised += '-';
                         });
  // One left-to-right pass: "---" becomes "--", "----" becomes "--".
  EntryParts parts;
  parts.exercise.reserve(sanitised.size());
  for (std::size_t i = 0; i < sanitised.size(); ++i) {
    parts.exercise += sanitised[i];
    if (sanitised[i] == '-' && i + 1 < sanitised.size() && sanitised[i + 1] == '-') ++i;
  }

  bool representable = false;
  // The take's timestamp is in milliseconds; integer division drops the fraction of a second.
  parts.when = format_utc(static_cast<std::time_t>(take.timestamp / 1000), representable);
  if (!representable)
    parts.when = format_utc(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()),
                            representable);
  return parts;
}

// `copy` 2, 3, ... puts "-2", "-3", ... before the extension.
std::string entry_name(const EntryParts& parts, unsigned copy) {
  std::string tail = "_" + parts.when;
  if (copy > 1) tail += "-" + std::to_string(copy);
  tail += kEntryExtension;
  // The tail holds "_", the 17-byte start, any copy suffix and ".mp4". For example,
  // "_2026-03-07_140509-2.mp4" is 24 bytes, so only the exercise part is cut to fit the rest.
  const std::size_t room = max_entry_name_bytes() - tail.size();
  return std::string(unicode::cut_to_bytes(parts.exercise, room)) + tail;
}

}  // namespace

// The comment file swaps "mp4" (3 bytes) for "comment.txt" (11 bytes), so it is 8 bytes longer;
// where NAME_MAX is 255, an entry name may be 247 bytes.
std::size_t max_entry_name_bytes() {
  // The comment file's name is the entry's with "mp4" replaced by kCommentFileExtension.
  return NAME_MAX - (kCommentFileExtension.size() - (kEntryExtension.size() - 1));
}

std::string generate_export_filename(const VideoExportData& take) {
  return entry_name(entry_parts(take), 1);
}

std::vector<std::string> export_entry_names(const std::vector<VideoExportData>& takes) {
  std::vector<EntryParts> parts;
  std::vector<std::string> names;
  parts.reserve(takes.size());
  names.reserve(takes.size());
  for (const auto& take : takes) {
    parts.push_back(entry_parts(take));
    names.push_back(entry_name(parts.back(), 1));
  }
  // Every plain name is known before any suffix is chosen, so a suffixed name never takes the
  // plain name of a later take.
  std::unordered_set<std::string> taken(names.begin(), names.end());
  taken.insert(std::string(kNotesEntryName));
  std::unordered_set<std::string> given;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The first take holding a name keeps it plain; only later repeats search for a suffix.
    if (given.insert(names[i]).second) continue;
    for (unsigned copy = 2;; ++copy) {
      std::string candidate = entry_name(parts[i], copy);
      // The insert both tests and reserves the candidate, so two repeats of one name get "-2" and
      // "-3", never the same number.
      if (taken.insert(candidate).second) {
        given.insert(candidate);
        names[i] = std::move(candidate);
        break;
      }
    }
  }
  return names;
}

// For example, 2026-03-07 14:05:09 UTC gives date (46<<9)|(3<<5)|7 = 23655 and time
// (14<<11)|(5<<5)|4 = 28836. The seconds are halved, so 9 s is stored as 8 s; the 7-bit year field
// ends at 2107.
std::uint32_t dos_date_time(std::chrono::system_clock::time_point when) {
  // Month and day are 1, because zero is not a valid month or day in the DOS form.
  constexpr std::uint32_t kEarliest = (0u << 25) | (1u << 21) | (1u << 16);  // 1980-01-01 00:00
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) return kEarliest;
  const int year = utc.tm_year + 1900;
  if (year < 1980 || year > 2107) return kEarliest;
  const auto date =
      static_cast<std::uint32_t>(((year - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
  const auto time =
      static_cast<std::uint32_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
  return (date << 16) | time;
}

fw::Status create_zip_file(const std::filesystem::path& archive,
                           const std::vector<ArchiveEntry>& entries, std::string_view notes) {
  errno = 0;
  // APPEND_STATUS_CREATE writes the archive from scratch, replacing any file already at that path.
  ZipHandle zip(zipOpen64(archive.c_str(), APPEND_STATUS_CREATE));
  if (!zip)
    return fw::make_error("Failed to create zip file: " + errno_text(errno != 0 ? errno : EIO));
  const auto stamp = static_cast<uLong>(dos_date_time(std::chrono::system_clock::now()));

  for (const auto& entry : entries) {
    if (auto added = add_file(zip.get(), entry, stamp); !added) return added;
  }

  // The notes entry is always added, even when the notes are empty; only the write is skipped in
  // that case.
  if (auto opened = open_entry(zip.get(), std::string(kNotesEntryName), stamp); !opened)
    return fw::make_error("Failed to add markdown to zip: " + opened.error());
  if (!notes.empty()) {
    if (auto written = write_bytes(zip.get(), notes.data(), notes.size()); !written)
      return fw::make_error("Failed to write markdown to zip: " + written.error());
  }
  if (auto closed = close_entry(zip.get()); !closed)
    return fw::make_error("Failed to write markdown to zip: " + closed.error());

  errno = 0;
  // The handle is released first so that the deleter does not close it a second time; this close
  // writes the central directory, so its result decides success.
  const int rc = zipClose(zip.release(), nullptr);
  if (rc != ZIP_OK) return fw::make_error("Failed to finalize zip: " + writer_error(rc, errno));
  return {};
}

}  // namespace quorbis::batch_export
