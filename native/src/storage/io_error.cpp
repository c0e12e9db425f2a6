/*
 * Turns a std::error_code into the texts the storage commands show: a message with its number for
 * system errors, a fixed kind name chosen by the errno value, and the current errno wrapped as a
 * code.
 */
#include "storage/io_error.hpp"

#include <cerrno>

namespace quorbis::storage {

std::string os_cause(const std::error_code& ec) {
  // Codes of other categories, such as this module's ContainedError codes, get their message
  // alone, with no os error number.
  if (ec.category() != std::system_category() && ec.category() != std::generic_category())
    return ec.message();
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string error_kind_name(const std::error_code& ec) {
  // The switch compares the value alone, not the category, so a non-system code whose number
  // equals one of these gets that errno's name.
  switch (ec.value()) {
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case EEXIST:
      return "AlreadyExists";
    case EISDIR:
      return "IsADirectory";
    case ENOTDIR:
      return "NotADirectory";
    case ENOTEMPTY:
      return "DirectoryNotEmpty";
    case ENOSPC:
      return "StorageFull";
    case EROFS:
      return "ReadOnlyFilesystem";
    case EDQUOT:
      return "FilesystemQuotaExceeded";
    case EFBIG:
      return "FileTooLarge";
    case EBUSY:
      return "ResourceBusy";
    case ETXTBSY:
      return "ExecutableFileBusy";
    case ELOOP:
      return "FilesystemLoop";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case EINVAL:
      return "InvalidInput";
    case EINTR:
      return "Interrupted";
    case EXDEV:
      return "CrossesDevices";
    case EMLINK:
      return "TooManyLinks";
    case ENOMEM:
      return "OutOfMemory";
    default:
      return "Uncategorized";
  }
}

std::error_code last_os_error() { return {errno, std::system_category()}; }

}  // namespace quorbis::storage
