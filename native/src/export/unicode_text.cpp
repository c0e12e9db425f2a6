/*
 * Implements the export's Unicode helpers on top of ICU. next_char decodes one UTF-8 character at
 * a time, and counting, trimming and splitting all walk the text through it, so an undecodable
 * byte counts as one character everywhere. Lower-casing goes through UTF-16 with ICU's root
 * locale, and cutting to a byte limit asks ICU's grapheme iterator for the last boundary.
 */
#include "export/unicode_text.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

#include "framework/text.hpp"

namespace quorbis::batch_export::unicode {

char32_t next_char(std::string_view text, std::size_t& pos) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  auto i = static_cast<int32_t>(pos);
  UChar32 c = 0;
  // On a bad sequence ICU may have moved i past several bytes; the code below ignores that and
  // moves pos by one byte only.
  U8_NEXT(bytes, i, length, c);
  // For a lone 0xFF byte, this gives U+FFFD and pos + 1.
  if (c < 0) {
    pos += 1;
    return U'\uFFFD';
  }
  pos = static_cast<std::size_t>(i);
  return static_cast<char32_t>(c);
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  // Alphabetic letters pass first; digits and other numbers such as "Ⅻ" or "²" pass through their
  // general category.
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// Each undecodable byte adds one to the count.
std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for_each_char(text, [&count](char32_t, std::string_view) { ++count; });
  return count;
}

// first keeps the sentinel text.size() until a non-space is seen, and last is the end of the
// latest non-space. "  ab " gives "ab".
std::string_view trim(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (!is_white_space(next_char(text, pos))) {
      if (first == text.size()) first = start;
      last = pos;
    }
  }
  // Text that is empty or all white space gives an empty view at its start.
  if (first == text.size()) return text.substr(0, 0);
  return text.substr(first, last - first);
}

// Runs of white space never make empty words: "a  b " gives "a" and "b".
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const bool blank = is_white_space(next_char(text, pos));
    if (blank && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, start - word_start));
      word_start = std::string_view::npos;
    } else if (!blank && word_start == std::string_view::npos) {
      word_start = start;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string to_lower(std::string_view text) {
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale applies no language-specific rules, so the result is the same whatever the
  // user's language.
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
  // Text that already fits is returned whole, without building an iterator.
  if (text.size() <= max_bytes) return text;
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::BreakIterator> graphemes(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  const std::unique_ptr<UText, decltype(&utext_close)> utf8(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status),
      &utext_close);
  // When ICU cannot set up the iterator, the result falls back to the character-level cut.
  if (U_SUCCESS(status)) graphemes->setText(utf8.get(), status);
  // The last whole character within the limit. On UTF-8 text the iterator's offsets are byte
  // offsets, and one inside a character would be moved back to that character's start first.
  const std::string_view characters = fw::utf8_prefix(text, max_bytes);
  if (U_SUCCESS(status)) {
    const auto end = static_cast<int32_t>(characters.size());
    // A boundary of 0 means the first grapheme alone exceeds the limit. "e" plus a combining
    // acute, cut to 2 bytes, gives "e" through the fallback.
    const int32_t boundary = graphemes->isBoundary(end) ? end : graphemes->preceding(end);
    if (boundary > 0) return text.substr(0, static_cast<std::size_t>(boundary));
  }
  return characters;
}

}  // namespace quorbis::batch_export::unicode
