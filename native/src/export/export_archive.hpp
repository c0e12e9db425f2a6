#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_types.hpp"
#include "framework/result.hpp"

// The ZIP archive a batch export delivers: one MP4 entry per take, then the notes.
namespace quorbis::batch_export {

inline constexpr std::string_view kNotesEntryName = "exercise-notes.md";

// The longest entry name. Each take is converted under its entry name in "temp", with its comment
// file beside it under the same stem; both must fit one name of the file system, as must the
// entry when the archive is unpacked.
std::size_t max_entry_name_bytes();

// The exercise's name lower-cased, every character that is neither alphanumeric nor "_" made a
// "-", "--" folded once to "-", then "_", the take's start as "%Y-%m-%d_%H%M%S" in UTC, ".mp4".
// A start outside the years 0000-9999 is replaced by the current time. An exercise part too long
// for max_entry_name_bytes is cut between two graphemes; the start and ".mp4" stay whole.
std::string generate_export_filename(const VideoExportData& take);

// The entry names of one export, in the order of its takes: each take's generate_export_filename,
// except that a name already given to an earlier take gets "-2", "-3", ... before ".mp4" (the
// first that no take and not the notes use), its exercise part cut further where the number
// would not fit. Two takes of one exercise started in the same second would otherwise share one
// entry, and one output file in "temp", and the first would be lost.
std::vector<std::string> export_entry_names(const std::vector<VideoExportData>& takes);

// A point in time in the ZIP form (date in the high half, time in two-second steps in the low
// half); a year outside 1980-2107 gives 1 January 1980, 00:00.
std::uint32_t dos_date_time(std::chrono::system_clock::time_point when);

struct ArchiveEntry {
  std::filesystem::path file;  // the content, copied byte for byte
  std::string name;            // the entry's name, used as it is
};

// Writes `archive` anew: the entries in order, then kNotesEntryName holding `notes`. Every entry
// is Deflate-compressed, a regular file rw-r--r--, stamped with the UTC time the archive was
// begun; a name that is not ASCII is marked as UTF-8. No Zip64: an entry of 4 GiB or more fails.
fw::Status create_zip_file(const std::filesystem::path& archive,
                           const std::vector<ArchiveEntry>& entries, std::string_view notes);

}  // namespace quorbis::batch_export
