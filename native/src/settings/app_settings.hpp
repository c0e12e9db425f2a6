#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"

// The user's settings record, its defaults and its JSON forms. Nothing here touches a file.
namespace quorbis::settings {

// Field names are the JSON keys; the declaration order is the order in which keys are written.
// A default-constructed record holds the defaults. Text fields keep any text: the allowed sets
// are enforced only where a single key is changed.
struct AppSettings {
  bool autoplayVideoOnPreview = true;
  bool showVideoCountForToday = false;
  bool showPhysioBookmarks = false;
  double defaultPlaybackSpeed = 1.0;
  std::uint32_t frameRate = 60;
  std::string videoQuality = "medium";
  std::string recordingEngine = "webcodecs";
  std::string recordingCodec = "auto";
  bool telemetryEnabled = false;
  bool diagnosticsModalShown = false;
  std::string recordingResolution = "auto";
  std::string hardwareAcceleration = "no-preference";
  std::uint32_t recordingBitrateMbps = 0;
  std::optional<std::string> activeListId;

  bool operator==(const AppSettings&) const = default;
};

// The record as a JSON object in key order; `activeListId` only when present.
nlohmann::ordered_json to_ordered_json(const AppSettings& settings);

// File layout: two-blank indentation, one key per line, no line feed after the closing brace.
// Fails only on text that is not valid UTF-8.
fw::Result<std::string> to_file_text(const AppSettings& settings);
// Command layout: the same object on one line without blanks.
fw::Result<std::string> to_command_text(const AppSettings& settings);

// Parses `text` as exactly one JSON value (white space around it only). Duplicate keys keep the
// last value, as a generic reader does.
fw::Result<nlohmann::ordered_json> parse_json_text(std::string_view text);

// Strict reading of the file's text: besides the rules of `read_strict`, a known key given twice
// at the top level fails.
fw::Result<AppSettings> parse_strict(std::string_view text);

// Strict reading of a value: an object (unknown keys skipped, missing keys default, every present
// value of its field's JSON type) or an array of the values in field order (trailing ones may be
// missing). The error is the reader's message.
fw::Result<AppSettings> read_strict(const nlohmann::ordered_json& value);

// Tolerant reading of a damaged file's value: each key whose value has the right JSON type is
// taken, every other field keeps its default; a value that is no object gives the defaults.
AppSettings merge_tolerant(const nlohmann::ordered_json& value);

// Changes the one field named `key` after checking `value` by that key's rule (booleans, any
// number, an unsigned integer, a text from the key's allowed set, a text or null). The error is
// the refusal text; `settings` is then unchanged.
fw::Status apply_setting(AppSettings& settings, std::string_view key,
                         const nlohmann::ordered_json& value);

}  // namespace quorbis::settings
