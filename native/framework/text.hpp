#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Small text helpers the framework's parsers share (headers, query strings, paths, config lines).
namespace fw {

// Without the given characters (blanks and tabs unless told) at both ends.
std::string_view trim(std::string_view text, std::string_view blanks = " \t");

// Equal but for the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b);

// The value of one hexadecimal digit of either case; -1 for any other character.
int hex_digit(char c);

enum class PlusSign { Kept, Space };

// Every "%XY" replaced by its byte (`plus` says whether "+" is a space, as in a form's query);
// nothing when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percent_decode(std::string_view text, PlusSign plus = PlusSign::Kept);

// Every byte other than an unreserved character (letters, digits, "-", ".", "_", "~") and the
// characters in `keep` written as "%XY" (upper-case hexadecimal).
std::string percent_encode(std::string_view text, std::string_view keep = {});

// The longest start of `text` of at most `max_bytes` bytes that does not end inside a UTF-8
// sequence, so that a name cut to fit a length limit still decodes.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace fw
