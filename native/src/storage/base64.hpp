#pragma once

#include <string>
#include <string_view>

#include "framework/result.hpp"

// Base64 of RFC 4648 with the standard alphabet and "=" padding, as file contents cross the
// command channel.
namespace quorbis::storage {

std::string base64_encode(std::string_view bytes);

// Strict: only the 64 symbols, "=" only as the final padding (required), no white space, and the
// unused bits of the last symbol zero, so that every byte string has exactly one accepted text.
// A failure reads "{kind} at {position}", the position being a byte offset in `text`:
//   "invalid symbol at i"          the first byte that is neither a symbol nor trailing padding
//   "invalid length at n"          the text's length n is not a multiple of four
//   "invalid padding length at i"  more than two "=", starting at i
//   "non-zero trailing bits at i"  the last symbol, at i, carries bits beyond the data
fw::Result<std::string> base64_decode(std::string_view text);

// The same, decoding into `text`'s own buffer: a large slice needs no second one. On failure the
// text is left partly overwritten.
fw::Status base64_decode_in_place(std::string& text);

}  // namespace quorbis::storage
