/*
 * Tests the base64 encoder and its two decoders, one that writes into a new buffer and one that
 * decodes in place. Every decode goes through the helper below, so each input is checked on both
 * decoders at once. Fixed vectors pin down the exact bytes and refusal messages. A randomized test
 * then compares the decoders with OpenSSL, made strict by a re-encoding check.
 */
#include "storage/base64.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <optional>
#include <random>
#include <regex>
#include <string>

namespace {

namespace storage = quorbis::storage;
using namespace std::string_literals;

// Both decoders: decoding in the text's own buffer must give what decoding into a new one gives,
// bytes or refusal.
fw::Result<std::string> decode(const std::string& text) {
  auto decoded = storage::base64_decode(text);
  std::string in_place = text;
  const auto status = storage::base64_decode_in_place(in_place);
  EXPECT_EQ(status.ok(), decoded.ok()) << text;
  if (status && decoded) {
    EXPECT_EQ(in_place, *decoded) << text;
  } else if (!status && !decoded) {
    EXPECT_EQ(status.error(), decoded.error()) << text;
  }
  // Callers see the copying decoder's result, so their checks cover it directly and cover the
  // in-place one through the comparisons above.
  return decoded;
}

TEST(Base64, RoundTripsTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\x00\xff\xfe"s, "AP/+"},
      {"\xfb\xff"s, "+/8="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(storage::base64_encode(bytes), text);
    auto decoded = decode(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes) << text;
  }
}

// The offset is the index of the offending symbol, the text length for a bad length, or where the
// padding starts. For "Zh==" it is 1, since the 'h' carries the non-zero bits.
TEST(Base64, RefusalsNameTheKindAndTheOffset) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v YmFy", "invalid symbol at 4"},
      {"Zm9v\nYmFy", "invalid symbol at 4"},
      {"Zm9vYmFy\n", "invalid symbol at 8"},
      {" Zm8=", "invalid symbol at 0"},
      {"Zm-v", "invalid symbol at 2"},  // the URL-safe alphabet is not ours
      {"Zm_v", "invalid symbol at 2"},
      {"Zm9v\xc3\xa9", "invalid symbol at 4"},
      {"Zg\0="s, "invalid symbol at 2"},
      {"Zg==Zg==", "invalid symbol at 2"},  // padding only at the very end
      {"Z=g=", "invalid symbol at 1"},
      {"Zm8=!", "invalid symbol at 3"},
      {"Zm9", "invalid length at 3"},
      {"Zg", "invalid length at 2"},
      {"Zg=", "invalid length at 3"},  // padding is required
      {"Zm9vY", "invalid length at 5"},
      {"Zg===", "invalid length at 5"},
      {"Z===", "invalid padding length at 1"},
      {"====", "invalid padding length at 0"},
      {"Zm9v====", "invalid padding length at 4"},
      {"Zh==", "non-zero trailing bits at 1"},
      {"Zm9=", "non-zero trailing bits at 2"},
      {"Zm9vYm9=", "non-zero trailing bits at 6"},
  };
  for (const auto& [text, error] : cases) {
    auto decoded = decode(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error(), error) << text;
  }
}

// The reference: OpenSSL's decoder is lenient (white space, missing padding bits), so a text is
// valid exactly when OpenSSL decodes it and encoding the result gives the same text back.
std::optional<std::string> reference_decode(const std::string& text) {
  // EVP_DecodeBlock writes 3 bytes per 4 characters, plus slack; an 8-character text gets 9 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // OpenSSL counts the padding as zero bytes.
  int padding = 0;
  // At most two '=' count. For "Zg==" OpenSSL reports 3 bytes, and removing 2 leaves the single
  // byte "f".
  for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) ++padding;
  // This guard keeps the size passed to `resize` from going negative.
  if (length < padding) return std::nullopt;
  out.resize(static_cast<std::size_t>(length - padding));
  // Four characters per started group of 3 bytes, plus one for the terminating NUL that
  // EVP_EncodeBlock writes. One byte needs 5; the returned count excludes the NUL, which the
  // resize drops.
  std::string again(4 * ((out.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(again.data()),
                                      reinterpret_cast<const unsigned char*>(out.data()),
                                      static_cast<int>(out.size()));
  again.resize(static_cast<std::size_t>(written));
  // Leniently accepted texts, such as ones with white space or stray trailing bits, re-encode
  // differently and are refused here.
  if (again != text) return std::nullopt;
  return out;
}

TEST(Base64, AgreesWithTheReferenceOnRandomAndMutatedTexts) {
  // The fixed seed makes a failing round repeat exactly.
  std::mt19937_64 random(20250101);
  const std::regex failure(
      "^(invalid symbol|invalid length|invalid padding length|"
      "non-zero trailing bits) at ([0-9]+)$");
  const char specials[] = {'=', ' ', '\n', '\r', '\t', '-', '_', '.', '\0', '\x80', '\xff'};
  auto pick = [&](std::size_t bound) {
    // Uniform over [0, bound-1]; a bound of zero would be invalid, so every call passes a positive
    // bound.
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
  };
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(pick(48), '\0');
    for (auto& byte : bytes) byte = static_cast<char>(pick(256));
    std::string text = storage::base64_encode(bytes);

    const auto decoded = decode(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error();
    ASSERT_EQ(*decoded, bytes);
    ASSERT_EQ(reference_decode(text), bytes) << "the encoder is canonical: " << text;

    // One to three edits: replace, insert or delete a byte, or cut the text short.
    for (std::size_t edits = 1 + pick(3); edits > 0; --edits) {
      // `at` may equal the size, meaning the end: inserting there appends, while replacing,
      // deleting and cutting do nothing.
      const std::size_t at = text.empty() ? 0 : pick(text.size() + 1);
      // One edit in four uses a special character, which keeps white space, URL-safe symbols, '='
      // and NUL frequent among the random bytes.
      const char byte =
          pick(4) == 0 ? specials[pick(sizeof specials)] : static_cast<char>(pick(256));
      switch (pick(4)) {
        case 0:
          if (at < text.size()) text[at] = byte;
          break;
        case 1:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
          break;
        case 2:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          text.resize(at);
      }
    }
    const auto ours = decode(text);
    const auto reference = reference_decode(text);
    ASSERT_EQ(ours.ok(), reference.has_value())
        << '"' << text << "\": " << (ours ? "accepted" : ours.error());
    if (ours) {
      ASSERT_EQ(*ours, *reference);
    } else {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(ours.error(), match, failure)) << ours.error();
      // Whatever the kind of refusal, its offset lies within the text or at its very end.
      ASSERT_LE(std::stoul(match[2]), text.size()) << text;
    }
  }
}

}  // namespace
