#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

// Opening an entry of one of the data folders as the page names it. The entry may be a link only
// when it leads to a place inside that same folder (the folder itself may be a link, say to
// another disk), and only a regular file is ever opened: a FIFO, a device or a folder is refused
// at once instead of blocking the call or reading what is not a file of ours.
namespace quorbis::storage {

// The errors of this module besides the system's own.
enum class ContainedError { OutsideFolder = 1, NotRegularFile };
std::error_code make_error_code(ContainedError error);

// The path to open for `name` in `folder`: the resolved entry when it exists, else the resolved
// folder joined with `name` (to be created). OutsideFolder when the entry resolves elsewhere.
std::error_code resolve_inside(const std::filesystem::path& folder, std::string_view name,
                               std::filesystem::path& out);

// Opens a path that `resolve_inside` gave (flags as for open(2), O_CREAT allowed, O_TRUNC not:
// the file is emptied only once it is known to be a regular file, when `truncate`). The
// descriptor is returned in `fd`; NotRegularFile for anything but a regular file.
std::error_code open_regular(const std::filesystem::path& path, int flags, bool truncate, int& fd);

}  // namespace quorbis::storage

template <>
struct std::is_error_code_enum<quorbis::storage::ContainedError> : std::true_type {};
