#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The few Unicode rules the export's texts need, on UTF-8 (a byte that does not decode counts as
// one character that is neither white space nor alphanumeric).
namespace quorbis::batch_export::unicode {

// White_Space property.
bool is_white_space(char32_t c);
// Alphabetic property, or a number of any kind (decimal digit, letter number, other number).
bool is_alphanumeric(char32_t c);

// Number of Unicode scalar values.
std::size_t count_chars(std::string_view text);
// Without white space at both ends.
std::string_view trim(std::string_view text);
// The runs between white space.
std::vector<std::string_view> split_words(std::string_view text);
// The full lower-case mapping (characters that become several, and a final sigma, included).
std::string to_lower(std::string_view text);
// The longest start of `text` of at most `max_bytes` bytes that ends between two graphemes, so
// that no letter loses a mark and no joined sequence is split; only when the first grapheme alone
// is longer is it cut between its characters.
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes);
// Decodes the character at `pos` and moves `pos` past it; a byte that does not decode gives
// U+FFFD and moves one byte.
char32_t next_char(std::string_view text, std::size_t& pos);

// Calls `each` with every character and its bytes, in order.
template <class F>
void for_each_char(std::string_view text, F&& each) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_char(text, pos);
    each(c, text.substr(start, pos - start));
  }
}

}  // namespace quorbis::batch_export::unicode
