#include "storage/base64.hpp"

#include <array>
#include <cstdint>

namespace quorbis::storage {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

std::uint8_t value_at(std::string_view text, std::size_t i) {
  return kDecode[static_cast<unsigned char>(text[i])];
}

fw::Error failure(const char* kind, std::size_t position) {
  return fw::make_error(std::string(kind) + " at " + std::to_string(position));
}

// The first offset in [from, to) whose byte is no symbol; `to` when there is none.
std::size_t first_invalid(std::string_view text, std::size_t from, std::size_t to) {
  while (from < to && value_at(text, from) != kInvalid) ++from;
  return from;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.resize((bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  std::size_t o = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v =
        (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

namespace {

// Decodes into `out`, which has room for the result and may be `text`'s own buffer: every group is
// written behind where it was read. Answers the number of bytes written.
fw::Result<std::size_t> decode_into(std::string_view text, unsigned char* out) {
  const std::size_t n = text.size();
  // The data ends where the trailing run of "=" begins; any other "=" is a misplaced symbol.
  std::size_t data_end = n;
  while (data_end > 0 && text[data_end - 1] == '=') --data_end;

  unsigned char* o = out;
  std::size_t i = 0;
  for (; i + 4 <= data_end; i += 4) {
    const std::uint32_t a = value_at(text, i), b = value_at(text, i + 1), c = value_at(text, i + 2),
                        d = value_at(text, i + 3);
    if (((a | b | c | d) & 0xc0) != 0)  // only kInvalid has bits above the six
      return failure("invalid symbol", first_invalid(text, i, i + 4));
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    *o++ = static_cast<unsigned char>(v >> 16);
    *o++ = static_cast<unsigned char>(v >> 8);
    *o++ = static_cast<unsigned char>(v);
  }
  const std::size_t tail = data_end - i;
  if (const std::size_t bad = first_invalid(text, i, data_end); bad < data_end)
    return failure("invalid symbol", bad);
  if (n % 4 != 0) return failure("invalid length", n);
  if (n - data_end > 2) return failure("invalid padding length", data_end);

  // With a valid length and at most two "=", the last group holds two or three symbols (or none).
  if (tail >= 2) {
    const std::uint32_t a = value_at(text, i), b = value_at(text, i + 1);
    const std::uint32_t c = tail == 3 ? value_at(text, i + 2) : 0;
    const std::uint32_t unused = tail == 3 ? (c & 0x03) : (b & 0x0f);
    if (unused != 0) return failure("non-zero trailing bits", data_end - 1);
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
    *o++ = static_cast<unsigned char>(v >> 16);
    if (tail == 3) *o++ = static_cast<unsigned char>(v >> 8);
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace

fw::Result<std::string> base64_decode(std::string_view text) {
  std::string out;
  out.resize(text.size() / 4 * 3 + 2);
  auto written = decode_into(text, reinterpret_cast<unsigned char*>(out.data()));
  if (!written) return std::move(written).take_error();
  out.resize(*written);
  return out;
}

fw::Status base64_decode_in_place(std::string& text) {
  auto written = decode_into(text, reinterpret_cast<unsigned char*>(text.data()));
  if (!written) return std::move(written).take_error();
  text.resize(*written);
  return {};
}

}  // namespace quorbis::storage
