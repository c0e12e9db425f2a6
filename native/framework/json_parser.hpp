#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "result.hpp"

// The one way the core turns JSON text into a value, whatever the text's source (command calls,
// files, messages from the browser): fast on long strings, and refusing documents nested deeper
// than the core's limit before any value is built.
namespace fw {

// Readable bytes a text must have after its end for parse_json to read it where it lies rather
// than copying it first (see JsonParseOptions::padded).
inline constexpr std::size_t kJsonPadding = 64;

struct JsonParseOptions {
  // Called for each member name with the depth of its object (1: the document's own members), in
  // document order; an error refuses the document with that text.
  std::function<Status(std::size_t depth, std::string_view key)> check_key;
  // The caller guarantees kJsonPadding readable bytes after the text (a buffer with spare
  // capacity), so a long text is not copied before it is parsed.
  bool padded = false;
};

// Strict JSON (no comments, nothing after the value, UTF-8 only). Numbers keep the generic
// reader's kinds: a non-negative integer is unsigned, a negative one signed, one beyond 64 bits or
// with a fraction or exponent a double. A failure reads as the generic reader's parse error, or
// "JSON nests deeper than N levels".
Result<nlohmann::ordered_json> parse_json(std::string_view text,
                                          const JsonParseOptions& options = {});
// The same into the sorting form (members in ascending key order).
Result<nlohmann::json> parse_json_sorted(std::string_view text,
                                         const JsonParseOptions& options = {});

}  // namespace fw
