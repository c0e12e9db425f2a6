#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.hpp"

// Readers for one named argument of a command's JSON argument object. Every failure carries the
// framework's argument-error text, so all commands report bad input the same way.
namespace fw::args {

using Json = nlohmann::ordered_json;

// "invalid args `{key}` for command `{command}`: {cause}"
std::string error_text(std::string_view command, std::string_view key, std::string_view cause);

// Converts one JSON value; on failure the cause names what was found and what was expected.
template <class T>
Result<T> convert(const Json& value);

template <>
Result<std::string> convert<std::string>(const Json& value);
template <>
Result<bool> convert<bool>(const Json& value);
template <>
Result<std::uint32_t> convert<std::uint32_t>(const Json& value);
template <>
Result<std::uint64_t> convert<std::uint64_t>(const Json& value);
template <>
Result<std::int64_t> convert<std::int64_t>(const Json& value);
template <>
Result<double> convert<double>(const Json& value);
template <>
Result<Json> convert<Json>(const Json& value);

// A required argument: missing (or the argument object not being an object) fails with the
// missing-key cause. A JSON null counts as present for Json and as a type error otherwise.
template <class T>
Result<T> required(const Json& args, std::string_view command, std::string_view key) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end())
    return make_error(error_text(command, key,
                                 "command " + std::string(command) + " missing required key " +
                                     std::string(key)));
  auto converted = convert<T>(*it);
  if (!converted) return make_error(error_text(command, key, converted.error()));
  return converted;
}

// An optional argument: missing or null is absent.
template <class T>
Result<std::optional<T>> optional(const Json& args, std::string_view command,
                                  std::string_view key) {
  if (!args.is_object()) return std::optional<T>{};
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<T>{};
  auto converted = convert<T>(*it);
  if (!converted) return make_error(error_text(command, key, converted.error()));
  return std::optional<T>(std::move(converted).value());
}

}  // namespace fw::args
