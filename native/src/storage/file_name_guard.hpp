#pragma once

#include <string_view>

#include "framework/result.hpp"

// The file commands take a name from the page and join it to one of the media folders. Only a
// name that stays one entry directly inside that folder may reach the file system.
namespace quorbis::storage {

// Refuses, with a text naming the reason, a name that is empty, "." or "..", or holds "/", a
// backslash or a control character (NUL included, and the line breaks that would let a name forge
// lines of the log it is written to). Everything else is a plain name and passes.
fw::Status check_file_name(std::string_view name);

}  // namespace quorbis::storage
