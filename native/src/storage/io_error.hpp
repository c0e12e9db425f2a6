#pragma once

#include <string>
#include <system_error>

// How the storage commands describe a failed system call to the page and in the log.
namespace quorbis::storage {

// The system's description followed by " (os error {code})", e.g.
// "No such file or directory (os error 2)".
std::string os_cause(const std::error_code& ec);

// A stable name for the kind of failure ("NotFound", "PermissionDenied", ...), for texts that
// name the kind beside the cause; "Uncategorized" for the rest.
std::string error_kind_name(const std::error_code& ec);

// errno as an error code of the system category.
std::error_code last_os_error();

}  // namespace quorbis::storage
