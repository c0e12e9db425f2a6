/*
 * Holds the embedded interface files as Brotli streams keyed by path, and turns a request target
 * into a decoded file with its content type. resolve_asset percent-decodes the target and tries
 * the path, the path plus ".html", the path's index.html and then "/index.html". Each candidate is
 * read through AssetTable::read, which decompresses with brotli_decompress. mime_type prefers byte
 * signatures to the extension, except for SVG. utf8_lossy and percent_decode_lossy keep decoded
 * paths valid UTF-8 by replacing bad sequences.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "log.hpp"
#include "text.hpp"

namespace fw {
namespace {

constexpr std::string_view kLogTarget = "fw::assets";
// Sets both the output buffer size and the size of each input slice handed to the decoder.
constexpr std::size_t kWorkBufferBytes = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

bool starts_with_bytes(std::string_view bytes, std::size_t offset, std::string_view signature) {
  // The size is checked first, so a buffer too short for the signature simply does not match.
  return bytes.size() >= offset + signature.size() &&
         bytes.compare(offset, signature.size(), signature) == 0;
}

using namespace std::string_view_literals;

// Signatures that identify a format on their own. Text formats have none worth trusting.
std::string_view mime_from_bytes(std::string_view b) {
  struct Signature {
    std::size_t offset;
    std::string_view bytes;
    std::string_view mime;
  };
  static constexpr std::array<Signature, 18> kSignatures{{
      {0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
      {0, "\xFF\xD8\xFF"sv, "image/jpeg"},
      {0, "GIF87a"sv, "image/gif"},
      {0, "GIF89a"sv, "image/gif"},
      {0, "\x00\x00\x01\x00"sv, "image/x-icon"},
      {4, "ftypavif"sv, "image/avif"},
      {0, "wOF2"sv, "font/woff2"},
      {0, "wOFF"sv, "font/woff"},
      {0, "\x00\x01\x00\x00\x00"sv, "font/ttf"},
      {0, "OTTO"sv, "font/otf"},
      {0, "%PDF-"sv, "application/pdf"},
      {0, "\0asm"sv, "application/wasm"},
      {0, "\x1F\x8B\x08"sv, "application/gzip"},
      {0, "PK\x03\x04"sv, "application/zip"},
      {0, "\x1A\x45\xDF\xA3"sv, "video/webm"},
      {0, "OggS"sv, "audio/ogg"},
      {0, "ID3"sv, "audio/mpeg"},
      {0, "fLaC"sv, "audio/flac"},
  }};
  // The first matching entry wins, and the table is searched before the RIFF and ftyp checks
  // below.
  for (const auto& s : kSignatures)
    if (starts_with_bytes(b, s.offset, s.bytes)) return s.mime;
  // RIFF containers need checks at offsets 0 and 8 to tell WebP from WAV.
  if (starts_with_bytes(b, 0, "RIFF") && starts_with_bytes(b, 8, "WEBP")) return "image/webp";
  if (starts_with_bytes(b, 0, "RIFF") && starts_with_bytes(b, 8, "WAVE")) return "audio/wav";
  // Any "ftyp" box left over once the AVIF entry failed is taken as MP4.
  if (starts_with_bytes(b, 4, "ftyp")) return "video/mp4";
  // An empty result means no signature matched, and mime_type then falls back to the extension.
  return {};
}

// Takes the text after the last '.' of the last path segment, ASCII lower-cased. "/img/Logo.PNG"
// gives "png", while "/a.b/c" and "/x." both give "".
std::string lower_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return ext;
}

std::string_view mime_from_extension(std::string_view ext) {
  struct Known {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr std::array<Known, 32> kKnown{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"cjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"xml", "application/xml"},
      {"ico", "image/x-icon"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
  }};
  // An exact match on the already lower-cased extension. An unknown or empty extension gives
  // octet-stream.
  for (const auto& k : kKnown)
    if (k.ext == ext) return k.mime;
  return "application/octet-stream";
}

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

std::string quoted_path(std::string_view path) {
  return log::quoted(std::filesystem::path(std::string(path)));
}

}  // namespace

AssetTable::AssetTable(std::span<const AssetEntry> entries) {
  entries_.reserve(entries.size());
  // insert_or_assign makes a later entry with the same path replace an earlier one.
  for (const auto& e : entries) entries_.insert_or_assign(e.path, e.brotli);
}

std::optional<std::string_view> AssetTable::compressed(std::string_view path) const {
  const auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> AssetTable::read(std::string_view path) const {
  const auto stream = compressed(path);
  if (!stream) return std::nullopt;
  // A damaged stream is reported exactly like a missing entry: the caller's fall-backs log it.
  auto plain = brotli_decompress(*stream);
  if (!plain) return std::nullopt;
  return std::move(plain).value();
}

std::vector<std::string_view> AssetTable::paths() const {
  std::vector<std::string_view> out;
  out.reserve(entries_.size());
  for (const auto& [path, _] : entries_) out.push_back(path);
  // Sorted by the byte order of the path text, so the listing does not follow the map's internal
  // order.
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::string> brotli_decompress(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return make_error("cannot create a Brotli decoder");

  // The input is already in memory, so it is handed to the decoder in slices of the work-buffer
  // size instead of being copied into one.
  std::array<std::uint8_t, kWorkBufferBytes> out_buffer;
  std::string plain;
  const auto* data = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t consumed = 0;
  const std::uint8_t* next_in = data;
  std::size_t available_in = 0;
  for (;;) {
    // A new slice is handed over only once the decoder has used up the last one. `consumed` counts
    // bytes given to the decoder, not bytes it has decoded.
    if (available_in == 0 && consumed < stream.size()) {
      next_in = data + consumed;
      available_in = std::min(kWorkBufferBytes, stream.size() - consumed);
      consumed += available_in;
    }
    std::uint8_t* next_out = out_buffer.data();
    std::size_t available_out = out_buffer.size();
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    // Whatever the decoder wrote in this round is kept, whatever the result, before the result is
    // examined.
    plain.append(reinterpret_cast<const char*>(out_buffer.data()),
                 out_buffer.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success with input still left, in this slice or not yet handed over, means trailing
        // bytes and is an error.
        if (available_in != 0 || consumed != stream.size())
          return make_error("bytes after the end of the Brotli stream");
        return plain;
      case BROTLI_DECODER_RESULT_ERROR:
        return make_error(std::string("damaged Brotli stream: ") +
                          BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // More input is wanted but none remains, so the stream ends early. Otherwise the loop
        // hands over the next slice.
        if (available_in == 0 && consumed == stream.size())
          return make_error("truncated Brotli stream");
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The output buffer was full; the next round starts over on an empty buffer.
        break;
    }
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Continuation count and the allowed range of the first continuation byte, which excludes
    // overlong forms, surrogates and code points above U+10FFFF.
    int needed = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead == 0xE0) {
      needed = 2, low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      needed = 2;
    } else if (lead == 0xED) {
      needed = 2, high = 0x9F;
    } else if (lead == 0xF0) {
      needed = 3, low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      needed = 3;
    } else if (lead == 0xF4) {
      needed = 3, high = 0x8F;
    } else {
      // Bytes 0x80-0xC1 and 0xF5-0xFF never start a sequence, so each one becomes a single
      // replacement.
      append_replacement(out);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int seen = 0;
    while (seen < needed && j < bytes.size()) {
      const unsigned char c = byte(j);
      // The first continuation byte must lie in [low, high] and later ones in 0x80-0xBF. For E0 80
      // 80, the first 80 is below A0, so E0 gives one replacement and the scan resumes at that 80.
      if (seen == 0 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) break;
      ++j;
      ++seen;
    }
    if (seen == needed)
      out.append(bytes.substr(i, j - i));
    else
      append_replacement(out);
    // `i` moves past the accepted bytes only, so a broken sequence is replaced once and the byte
    // that broke it is read again as a new lead.
    i = j;
  }
  return out;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two hex digits after it. "%41" gives "A", while "%4" or "%zz" is copied
    // literally.
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      raw += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      raw += text[i];
    }
  }
  // Decoded bytes can form any sequence, so they are made valid UTF-8 afterwards; "%FF" becomes
  // one replacement.
  return utf8_lossy(raw);
}

std::string mime_type(std::string_view path, std::string_view bytes) {
  const std::string ext = lower_extension(path);
  // An .svg path skips sniffing, so its type comes from the extension alone.
  if (ext != "svg")
    if (const auto sniffed = mime_from_bytes(bytes); !sniffed.empty()) return std::string(sniffed);
  return std::string(mime_from_extension(ext));
}

Result<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view target) {
  // Only the query is cut. A trailing '/' is dropped before decoding, so "/docs/" is looked up as
  // "docs".
  std::string_view raw = target.substr(0, target.find('?'));
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode_lossy(raw);
  if (path.starts_with('/')) path.erase(0, 1);
  // The root "/" or an empty target becomes "index.html".
  if (path.empty()) path = "index.html";

  // For the target "/guide" the candidates are "/guide", "/guide.html", "/guide/index.html" and
  // "/index.html", tried in that order, so any unknown path gets the main document when one
  // exists.
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html",
                                              "/" + path + "/index.html", "/index.html"};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (auto bytes = table.read(candidates[i])) {
      ResolvedAsset found{candidates[i], std::move(*bytes), {}};
      found.mime_type = mime_type(found.path, found.bytes);
      return found;
    }
    if (i + 1 < candidates.size())
      log::debug(kLogTarget, "asset " + quoted_path(candidates[i]) + " not found; trying " +
                                 quoted_path(candidates[i + 1]));
  }
  // Reached only when even /index.html cannot be read; the error names the first candidate.
  return make_error("asset not found: " + quoted_path(candidates.front()));
}

}  // namespace fw
