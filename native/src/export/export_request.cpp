/*
 * Turns the JSON the page sends for an export into VideoExportData records. Each take may arrive
 * as an object keyed by name or as a seven-element array in key order. fields_of first points at
 * the seven raw values in kKeys order, and read_video_export_data then converts each one with the
 * shared argument readers, so a wrong type is worded as those readers word it. kind_of gives the
 * same wording for errors about the record's overall shape, and read_video_export_list applies all
 * of this to every element.
 */
#include "export/export_request.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "framework/args.hpp"

namespace quorbis::batch_export {
namespace {

// The record's name as it appears in shape errors, e.g. "invalid length 6, expected struct
// VideoExportData with 7 elements".
constexpr std::string_view kRecord = "struct VideoExportData";
// The array form is read in this order, and read_video_export_data indexes by it: f[0] is id and
// f[6] is comment.
constexpr std::array<std::string_view, 7> kKeys = {
    "id", "filename", "exercise_name", "trim_start", "trim_end", "timestamp", "comment"};

// What a value is, in the words the argument readers use for a wrong type.
std::string kind_of(const fw::Json& value) {
  // Examples: the integer 5 gives "integer `5`", and the string x gives "string \"x\"" because
  // dump keeps the quotes; objects fall to "map".
  switch (value.type()) {
    case fw::Json::value_t::null:
      return "null";
    case fw::Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case fw::Json::value_t::number_integer:
    case fw::Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case fw::Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case fw::Json::value_t::string:
      return "string " + value.dump();
    case fw::Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// The seven values, in key order, from whichever form the record came in; a missing optional
// comment is null.
fw::Result<std::array<const fw::Json*, 7>> fields_of(const fw::Json& value) {
  // Static, so the pointer stored for a missing comment is still valid after this function
  // returns.
  static const fw::Json kNull = nullptr;
  std::array<const fw::Json*, 7> fields{};
  if (value.is_array()) {
    // The array form has no optional member: exactly seven values are required, the comment
    // included.
    if (value.size() != kKeys.size())
      return fw::make_error("invalid length " + std::to_string(value.size()) + ", expected " +
                            std::string(kRecord) + " with 7 elements");
    for (std::size_t i = 0; i < kKeys.size(); ++i) fields[i] = &value[i];
    return fields;
  }
  if (!value.is_object())
    return fw::make_error("invalid type: " + kind_of(value) + ", expected " + std::string(kRecord));
  // Looks each key up by name, so extra keys never matter; only the comment may be absent.
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const auto it = value.find(kKeys[i]);
    if (it != value.end()) {
      fields[i] = &*it;
    } else if (kKeys[i] == "comment") {
      fields[i] = &kNull;
    } else {
      return fw::make_error("missing field `" + std::string(kKeys[i]) + "`");
    }
  }
  return fields;
}

// Converts one value into an existing field by the argument readers' rules and hands back their
// error unchanged.
template <class T>
fw::Status read_into(T& out, const fw::Json& value) {
  auto converted = fw::args::convert<T>(value);
  if (!converted) return std::move(converted).take_error();
  out = std::move(converted).value();
  return {};
}

}  // namespace

fw::Result<VideoExportData> read_video_export_data(const fw::Json& value) {
  auto fields = fields_of(value);
  if (!fields) return std::move(fields).take_error();
  const auto& f = *fields;
  VideoExportData take;
  // A braced list is evaluated left to right before the loop starts, so all six conversions run;
  // the loop then returns the first failure in key order.
  for (auto status : {read_into(take.id, *f[0]), read_into(take.filename, *f[1]),
                      read_into(take.exercise_name, *f[2]), read_into(take.trim_start, *f[3]),
                      read_into(take.trim_end, *f[4]), read_into(take.timestamp, *f[5])}) {
    if (!status) return std::move(status).take_error();
  }
  // A null comment, or a missing one that points at kNull, leaves take.comment empty; any other
  // value must convert to a string.
  if (!f[6]->is_null()) {
    std::string comment;
    if (auto status = read_into(comment, *f[6]); !status) return std::move(status).take_error();
    take.comment = std::move(comment);
  }
  return take;
}

fw::Result<std::vector<VideoExportData>> read_video_export_list(const fw::Json& value) {
  if (!value.is_array())
    return fw::make_error("invalid type: " + kind_of(value) + ", expected a sequence");
  std::vector<VideoExportData> takes;
  takes.reserve(value.size());
  for (const auto& element : value) {
    auto take = read_video_export_data(element);
    // One bad take rejects the whole list; no partial result is returned.
    if (!take) return std::move(take).take_error();
    takes.push_back(std::move(take).value());
  }
  return takes;
}

}  // namespace quorbis::batch_export
