/*
 * Maps each field of the settings record to its JSON key through one table of member pointers, and
 * the readers, writers and key lookups all walk that table. Values are read at three strictnesses:
 * read_field_strict refuses a wrong JSON type with the converter's cause, merge_field quietly
 * keeps what the field holds, and apply_field also checks the allowed sets and words the refusal
 * for a single-key change. Writing goes through to_ordered_json, so the written key order and the
 * positions of read_strict's array form both follow the table's order. parse_strict adds a
 * duplicate-key check through the parser's key hook before handing the value to read_strict.
 */
#include "settings/app_settings.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <variant>
#include <vector>

#include "framework/args.hpp"
#include "framework/json_parser.hpp"

namespace quorbis::settings {
namespace {

using Json = nlohmann::ordered_json;

using Member =
    std::variant<bool AppSettings::*, double AppSettings::*, std::uint32_t AppSettings::*,
                 std::string AppSettings::*, std::optional<std::string> AppSettings::*>;

// One table row: the JSON key, the member it sets, and optional allowed sets; in kFields a row
// fills at most one set, the one that matches its member's type.
struct Field {
  std::string_view key;
  Member member;
  // What a single-key change accepts beyond the JSON type (empty: anything of that type).
  std::span<const std::string_view> allowed_texts = {};
  // Read only by apply_field, so frameRate must be 30 or 60 when one key is changed, while the
  // strict and tolerant readers take any count that fits 32 bits.
  std::span<const std::uint32_t> allowed_counts = {};
};

// The order of each set is the order a refusal lists it in: frameRate 45 gives "Invalid value for
// frameRate: expected 30 or 60, got 45".
constexpr std::uint32_t kFrameRates[] = {30, 60};
constexpr std::string_view kQualities[] = {"low", "medium", "high"};
constexpr std::string_view kEngines[] = {"webcodecs", "mediarecorder"};
constexpr std::string_view kCodecs[] = {"auto", "h264", "vp9"};
// Six entries, so a refusal reads "'auto', '1080p', '720p', '540p', '360p', or '240p'".
constexpr std::string_view kResolutions[] = {"auto", "1080p", "720p", "540p", "360p", "240p"};
constexpr std::string_view kAccelerations[] = {"no-preference", "prefer-hardware",
                                               "prefer-software"};

// In declaration order: the array form and the written key order both follow it.
const Field kFields[] = {
    {"autoplayVideoOnPreview", &AppSettings::autoplayVideoOnPreview},
    {"showVideoCountForToday", &AppSettings::showVideoCountForToday},
    {"showPhysioBookmarks", &AppSettings::showPhysioBookmarks},
    {"defaultPlaybackSpeed", &AppSettings::defaultPlaybackSpeed},
    {"frameRate", &AppSettings::frameRate, {}, kFrameRates},
    {"videoQuality", &AppSettings::videoQuality, kQualities},
    {"recordingEngine", &AppSettings::recordingEngine, kEngines},
    {"recordingCodec", &AppSettings::recordingCodec, kCodecs},
    {"telemetryEnabled", &AppSettings::telemetryEnabled},
    {"diagnosticsModalShown", &AppSettings::diagnosticsModalShown},
    {"recordingResolution", &AppSettings::recordingResolution, kResolutions},
    {"hardwareAcceleration", &AppSettings::hardwareAcceleration, kAccelerations},
    {"recordingBitrateMbps", &AppSettings::recordingBitrateMbps},
    {"activeListId", &AppSettings::activeListId},
};

// Merges the lambdas into one callable so std::visit picks the branch whose parameter is the
// member-pointer type the variant currently holds.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Linear search; the table's keys are distinct, so the first match is the only one. Null for an
// unknown key, which each caller handles by its own rule: skip it or refuse it.
const Field* find_field(std::string_view key) {
  for (const Field& field : kFields)
    if (field.key == key) return &field;
  return nullptr;
}

// The one reader of a count field, for every way a value arrives: an integer of 0 or more that
// fits 32 bits. A larger one is refused, never cut to its low bits.
fw::Result<std::uint32_t> read_count(const Json& value) {
  return fw::args::convert<std::uint32_t>(value);
}

// Sets one field from a value that must have the field's JSON type; the error is the cause.
fw::Status read_field_strict(AppSettings& settings, const Field& field, const Json& value) {
  // Appends the key to the converter's cause, giving "<cause> at key `frameRate`".
  const auto fail = [&](std::string cause) {
    return fw::make_error(std::move(cause) + " at key `" + std::string(field.key) + "`");
  };
  return std::visit(Overloaded{
                        [&](bool AppSettings::*member) -> fw::Status {
                          auto flag = fw::args::convert<bool>(value);
                          if (!flag) return fail(flag.error());
                          settings.*member = *flag;
                          return {};
                        },
                        [&](double AppSettings::*member) -> fw::Status {
                          auto number = fw::args::convert<double>(value);
                          if (!number) return fail(number.error());
                          settings.*member = *number;
                          return {};
                        },
                        [&](std::uint32_t AppSettings::*member) -> fw::Status {
                          auto count = read_count(value);
                          if (!count) return fail(count.error());
                          settings.*member = *count;
                          return {};
                        },
                        [&](std::string AppSettings::*member) -> fw::Status {
                          auto text = fw::args::convert<std::string>(value);
                          if (!text) return fail(text.error());
                          settings.*member = std::move(text).value();
                          return {};
                        },
                        [&](std::optional<std::string> AppSettings::*member) -> fw::Status {
                          // Null is checked before conversion because the text converter would
                          // refuse it; its refusal gets " or null" added so the message names both
                          // accepted types.
                          if (value.is_null()) {
                            (settings.*member).reset();
                            return {};
                          }
                          auto text = fw::args::convert<std::string>(value);
                          if (!text) return fail(text.error() + " or null");
                          settings.*member = std::move(text).value();
                          return {};
                        },
                    },
                    field.member);
}

// Never fails: a value of the wrong JSON type leaves the field as it is, except the optional text,
// which any non-string value (null included) clears.
void merge_field(AppSettings& settings, const Field& field, const Json& value) {
  std::visit(Overloaded{
                 [&](bool AppSettings::*member) {
                   if (value.is_boolean()) settings.*member = value.get<bool>();
                 },
                 [&](double AppSettings::*member) {
                   // is_number also accepts integers, so a speed of 2 becomes 2.0.
                   if (value.is_number()) settings.*member = value.get<double>();
                 },
                 [&](std::uint32_t AppSettings::*member) {
                   if (auto count = read_count(value)) settings.*member = *count;
                 },
                 [&](std::string AppSettings::*member) {
                   if (value.is_string()) settings.*member = value.get<std::string>();
                 },
                 [&](std::optional<std::string> AppSettings::*member) {
                   if (value.is_string()) {
                     settings.*member = value.get<std::string>();
                   } else {
                     (settings.*member).reset();
                   }
                 },
             },
             field.member);
}

// "'a' or 'b'", "'a', 'b', or 'c'": the list as the refusal texts write it.
template <class T, class Show>
std::string alternatives(std::span<const T> items, Show show) {
  // Two items use " " then "or ": "'a' or 'b'"; three use ", " twice and "or " before the last:
  // "'a', 'b', or 'c'"; one item is just itself. Callers pass only non-empty sets.
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += items.size() == 2 ? " " : ", ";
    if (i > 0 && i + 1 == items.size()) out += "or ";
    out += show(items[i]);
  }
  return out;
}

std::string quoted_text(std::string_view text) { return "'" + std::string(text) + "'"; }

// Every branch checks before it assigns, so a refused value leaves `settings` untouched.
fw::Status apply_field(AppSettings& settings, const Field& field, const Json& value) {
  const std::string prefix = "Invalid value for " + std::string(field.key) + ": expected ";
  return std::visit(
      Overloaded{
          [&](bool AppSettings::*member) -> fw::Status {
            if (!value.is_boolean()) return fw::make_error(prefix + "boolean");
            settings.*member = value.get<bool>();
            return {};
          },
          [&](double AppSettings::*member) -> fw::Status {
            if (!value.is_number()) return fw::make_error(prefix + "number");
            settings.*member = value.get<double>();
            return {};
          },
          [&](std::uint32_t AppSettings::*member) -> fw::Status {
            const auto count = read_count(value);
            // Anything read_count refuses gets the plain "expected number" text; the converter's
            // own cause is not passed on.
            if (!count) return fw::make_error(prefix + "number");
            const auto& allowed = field.allowed_counts;
            if (!allowed.empty() &&
                std::find(allowed.begin(), allowed.end(), *count) == allowed.end())
              return fw::make_error(
                  prefix +
                  alternatives(allowed, [](std::uint32_t n) { return std::to_string(n); }) +
                  ", got " + std::to_string(*count));
            settings.*member = *count;
            return {};
          },
          [&](std::string AppSettings::*member) -> fw::Status {
            if (!value.is_string()) return fw::make_error(prefix + "string");
            // A reference into `value`, so nothing is copied until the check has passed.
            const auto& text = value.get_ref<const std::string&>();
            const auto& allowed = field.allowed_texts;
            if (!allowed.empty() &&
                std::find(allowed.begin(), allowed.end(), text) == allowed.end())
              return fw::make_error(prefix + alternatives(allowed, quoted_text) + ", got " +
                                    quoted_text(text));
            settings.*member = text;
            return {};
          },
          [&](std::optional<std::string> AppSettings::*member) -> fw::Status {
            if (value.is_null()) {
              (settings.*member).reset();
            } else if (value.is_string()) {
              settings.*member = value.get<std::string>();
            } else {
              return fw::make_error(prefix + "string or null");
            }
            return {};
          },
      },
      field.member);
}

// The strict error handler makes text that is not valid UTF-8 throw, and the catch turns that into
// an error result; indent 2 gives one key per line, -1 a single line, and `false` writes non-ASCII
// characters as their UTF-8 bytes rather than escapes.
fw::Result<std::string> dump(const AppSettings& settings, int indent) {
  try {
    return to_ordered_json(settings).dump(indent, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return fw::make_error(e.what());
  }
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

fw::Result<Json> parse_text(std::string_view text, const fw::JsonParseOptions& options) {
  // The generic reader would skip a byte-order mark; it is not white space, so it is refused.
  if (text.starts_with(kByteOrderMark))
    return fw::make_error("expected value at line 1 column 1 (byte-order mark)");
  return fw::parse_json(text, options);
}

}  // namespace

// Walks the table so keys come out in declaration order. The optional-text lambda is chosen over
// the generic one because an exact non-template match wins overload resolution; an absent
// activeListId leaves the key out instead of writing null.
Json to_ordered_json(const AppSettings& settings) {
  Json out = Json::object();
  for (const Field& field : kFields) {
    std::visit(Overloaded{
                   [&](std::optional<std::string> AppSettings::*member) {
                     if (settings.*member) out[std::string(field.key)] = *(settings.*member);
                   },
                   [&](auto member) { out[std::string(field.key)] = settings.*member; },
               },
               field.member);
  }
  return out;
}

fw::Result<std::string> to_file_text(const AppSettings& settings) { return dump(settings, 2); }

fw::Result<std::string> to_command_text(const AppSettings& settings) { return dump(settings, -1); }

// Empty options: no key hook, so duplicate keys are left to the parser.
fw::Result<Json> parse_json_text(std::string_view text) { return parse_text(text, {}); }

fw::Result<AppSettings> parse_strict(std::string_view text) {
  // Keys of the top-level object arrive at depth 1; only the record's own keys may not repeat,
  // unknown ones are skipped whatever they are.
  std::vector<std::string_view> seen;
  fw::JsonParseOptions options;
  options.check_key = [&](std::size_t depth, std::string_view key) -> fw::Status {
    // Depth 1 is the top-level object; keys inside nested values are never checked.
    if (depth != 1) return {};
    const Field* field = find_field(key);
    if (!field) return {};
    if (std::find(seen.begin(), seen.end(), field->key) != seen.end())
      return fw::make_error("duplicate field `" + std::string(field->key) + "`");
    // The stored view points at the table's key, not at the parsed text, so it stays valid for the
    // whole parse.
    seen.push_back(field->key);
    return {};
  };
  auto value = parse_text(text, options);
  if (!value) return std::move(value).take_error();
  return read_strict(*value);
}

fw::Result<AppSettings> read_strict(const Json& value) {
  AppSettings settings;
  // Keys are read in document order and the first refused value stops the read; fields set before
  // it are lost with the local record.
  if (value.is_object()) {
    for (const auto& [key, member_value] : value.items()) {
      const Field* field = find_field(key);
      if (!field) continue;
      if (auto read = read_field_strict(settings, *field, member_value); !read)
        return std::move(read).take_error();
    }
    return settings;
  }
  if (value.is_array()) {
    // Position i fills kFields[i]: [false, true] sets autoplayVideoOnPreview to false and
    // showVideoCountForToday to true and leaves the rest at their defaults; the table has 14 rows,
    // so 15 values fail with "invalid length 15, expected at most 14 values".
    const std::size_t fields = std::size(kFields);
    if (value.size() > fields)
      return fw::make_error("invalid length " + std::to_string(value.size()) +
                            ", expected at most " + std::to_string(fields) + " values");
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto read = read_field_strict(settings, kFields[i], value[i]); !read)
        return std::move(read).take_error();
    return settings;
  }
  // For a string this reads "invalid type: string, expected struct AppSettings".
  return fw::make_error(std::string("invalid type: ") + value.type_name() +
                        ", expected struct AppSettings");
}

// Iterates the table rather than the value, so unknown keys are never looked at and each field is
// looked up once.
AppSettings merge_tolerant(const Json& value) {
  AppSettings settings;
  if (!value.is_object()) return settings;
  for (const Field& field : kFields) {
    const auto it = value.find(field.key);
    if (it != value.end()) merge_field(settings, field, *it);
  }
  return settings;
}

// An unknown key is refused here, whereas both readers skip it.
fw::Status apply_setting(AppSettings& settings, std::string_view key, const Json& value) {
  const Field* field = find_field(key);
  if (!field) return fw::make_error("Unknown setting key: " + std::string(key));
  return apply_field(settings, *field, value);
}

}  // namespace quorbis::settings
