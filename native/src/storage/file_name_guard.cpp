/*
 * Checks a file name from the page one rule at a time; the first rule that fails ends the check
 * with a message that quotes the name and gives the reason.
 */
#include "storage/file_name_guard.hpp"

#include <string>

#include "framework/log.hpp"

namespace quorbis::storage {
namespace {

fw::Status refuse(std::string_view name, std::string_view reason) {
  return fw::make_error("Invalid file name " + fw::log::quoted(std::string(name)) + ": " +
                        std::string(reason));
}

}  // namespace

fw::Status check_file_name(std::string_view name) {
  if (name.empty()) return refuse(name, "the name is empty");
  if (name == "." || name == "..") return refuse(name, "the name does not name a file");
  for (const unsigned char c : name) {
    // A backslash separates paths on other systems; refusing it here keeps names portable.
    if (c == '/' || c == '\\') return refuse(name, "the name holds a path separator");
    // Bytes 0x00 to 0x1f and DEL are refused; bytes of 0x80 and up, such as the parts of UTF-8
    // letters, pass.
    if (c < 0x20 || c == 0x7f) return refuse(name, "the name holds a control character");
  }
  return {};
}

}  // namespace quorbis::storage
