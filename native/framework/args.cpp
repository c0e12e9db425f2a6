/*
 * Converts single JSON argument values into C++ types, with error texts that name what was found
 * and what was expected. describe renders the offending value, invalid_type and invalid_value wrap
 * it into a cause, and the convert specialisations pick between them. The required and optional
 * readers in the header call convert and prefix its cause with error_text.
 */
#include "args.hpp"

#include <cmath>
#include <limits>

namespace fw::args {
namespace {

// How a value appears inside a cause: "string \"x\"", "integer `-1`", "floating point `2.5`".
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      // A boolean becomes, for example, "boolean `true`".
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // dump quotes and escapes the string, so the text shows its exact content.
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Used when the JSON kind is wrong, such as a string where a number was expected.
Error invalid_type(const Json& value, std::string_view expected) {
  return make_error("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

// Used when the kind is right but the number does not fit, such as -1 or 5000000000 for u32.
Error invalid_value(const Json& value, std::string_view expected) {
  return make_error("invalid value: " + describe(value) + ", expected " + std::string(expected));
}

// A float such as 2.5 is a type error rather than being truncated. For u32, 4294967295 passes and
// 4294967296 is an invalid value.
template <class U>
Result<U> unsigned_value(const Json& value, std::string_view expected) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > std::numeric_limits<U>::max()) return invalid_value(value, expected);
    return static_cast<U>(v);
  }
  if (value.is_number_integer()) {
    // Values built natively may be signed although not negative.
    const auto v = value.get<std::int64_t>();
    if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<U>::max())
      return invalid_value(value, expected);
    return static_cast<U>(v);
  }
  return invalid_type(value, expected);
}

}  // namespace

// For command "load" and key "path", this gives "invalid args `path` for command `load`: "
// followed by the cause.
std::string error_text(std::string_view command, std::string_view key, std::string_view cause) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += cause;
  return text;
}

template <>
Result<std::string> convert<std::string>(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

template <>
Result<bool> convert<bool>(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

template <>
Result<std::uint32_t> convert<std::uint32_t>(const Json& value) {
  return unsigned_value<std::uint32_t>(value, "u32");
}

template <>
Result<std::uint64_t> convert<std::uint64_t>(const Json& value) {
  return unsigned_value<std::uint64_t>(value, "u64");
}

template <>
Result<std::int64_t> convert<std::int64_t>(const Json& value) {
  // nlohmann reports unsigned values as integers too, so those are excluded here and range-checked
  // below. Example: 9223372036854775808 is an invalid i64 value.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return invalid_value(value, "i64");
    return static_cast<std::int64_t>(v);
  }
  return invalid_type(value, "i64");
}

template <>
Result<double> convert<double>(const Json& value) {
  // Integers are accepted and widened. Integers above 2^53 may lose precision.
  if (!value.is_number()) return invalid_type(value, "f64");
  return value.get<double>();
}

template <>
Result<Json> convert<Json>(const Json& value) {
  // Always succeeds and returns a copy of the value, null included.
  return value;
}

}  // namespace fw::args
