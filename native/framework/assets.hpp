#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "result.hpp"

// The interface's files, compiled into the executable by the build (tools/embed_assets.cpp) and
// served to the web view from memory: nothing of the interface is read from disk at run time.
namespace fw {

// One file of the table: its path ("/" + path relative to the interface's output folder,
// case-sensitive) and its bytes compressed as a single Brotli stream.
struct AssetEntry {
  std::string_view path;
  std::string_view brotli;
};

// Read-only exact-match map from path to compressed bytes. The table only views the entries'
// bytes: they must outlive it (the generated tables point into static arrays).
class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const AssetEntry> entries);

  // The compressed bytes stored under exactly `path`.
  std::optional<std::string_view> compressed(std::string_view path) const;
  // The decompressed bytes; nothing when the path is missing or its stream is damaged, so a
  // corrupt entry behaves like a missing one. Decompresses on every call: the table never keeps
  // the plain bytes.
  std::optional<std::string> read(std::string_view path) const;

  std::size_t size() const { return entries_.size(); }
  // Every path, sorted.
  std::vector<std::string_view> paths() const;

 private:
  std::unordered_map<std::string_view, std::string_view> entries_;
};

// Decompresses one whole Brotli stream, feeding and draining the decoder 4,096 bytes at a time.
// Fails on a truncated or damaged stream and on bytes after its end.
Result<std::string> brotli_decompress(std::string_view stream);

// Percent-decodes `text`; a "%" not followed by two hex digits stays as it is. Byte sequences of
// the result that are not valid UTF-8 become U+FFFD, one per maximal invalid subpart.
std::string percent_decode_lossy(std::string_view text);

// Replaces invalid UTF-8 sequences with U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);

// The media type of a file: recognised from its leading bytes first (images, fonts, PDF, WASM,
// archives, audio and video), else from the extension of `path`. SVG is always taken from the
// extension, since it is text that no signature identifies. Text types carry "; charset=utf-8".
std::string mime_type(std::string_view path, std::string_view bytes);

// An asset found for a request: the path it was found under (after the fall-backs) and its bytes.
struct ResolvedAsset {
  std::string path;
  std::string bytes;
  std::string mime_type;
};

// Finds the asset for the path of a request target (the query is ignored). The path loses one
// trailing "/", is percent-decoded, and loses one leading "/"; an empty path means "index.html".
// Then "/" + path is tried, then "/" + path + ".html", then "/" + path + "/index.html", then
// "/index.html": so every client-side route of the interface answers with its document. Each
// fall-back writes one debug line. Fails only when even "/index.html" is missing.
Result<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view target);

}  // namespace fw
