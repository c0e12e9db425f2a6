/*
 * Parses with simdjson's DOM reader first, then copies the tree into an nlohmann value, checking
 * depth and member names while it builds. A depth refusal from simdjson is answered at once. Any
 * other simdjson failure sends the text to nlohmann's SAX reader through LimitedSax, which applies
 * the same limits and supplies the error text. Both public functions share one template and differ
 * only in the target type.
 */
#include "json_parser.hpp"

#include <simdjson.h>

#include <string>
#include <utility>

#include "limits.hpp"

namespace fw {
namespace {

// The padded option lets simdjson read past the text's end, which holds only while kJsonPadding
// covers what simdjson may read.
static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);

std::string depth_error() {
  return "JSON nests deeper than " + std::to_string(limits::kMaxJsonDepth) + " levels";
}

// The generic reader with the same depth limit and member check. It runs only where the fast
// reader refuses a text: its error names the position, and it reads integers beyond 64 bits as
// doubles where the fast reader refuses them. It never recurses, whatever the nesting.
template <class J>
class LimitedSax {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  // The false argument tells the DOM builder not to throw, so failures come back through false
  // returns and error_.
  LimitedSax(J& result, const JsonParseOptions& options) : dom_(result, false), options_(options) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) {
    return dom_.number_float(value, text);
  }
  bool string(string_t& value) { return dom_.string(value); }
  bool binary(binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t elements) {
    // depth_ counts the open containers, so with a limit of 128 the 129th nested opening is
    // refused before anything is built.
    if (++depth_ > limits::kMaxJsonDepth) return fail(depth_error());
    return dom_.start_object(elements);
  }
  bool key(string_t& name) {
    // At a key, depth_ is the depth of the enclosing object, which is 1 for the document's own
    // members, as check_key expects.
    if (options_.check_key)
      if (auto checked = options_.check_key(depth_, name); !checked) return fail(checked.error());
    return dom_.key(name);
  }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t elements) {
    if (++depth_ > limits::kMaxJsonDepth) return fail(depth_error());
    return dom_.start_array(elements);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& e) {
    return fail(e.what());
  }

  const std::string& error() const { return error_; }

 private:
  bool fail(std::string text) {
    // Only the first failure is kept, so a later report cannot replace the cause that stopped the
    // reader.
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<J> dom_;
  const JsonParseOptions& options_;
  std::size_t depth_ = 0;
  std::string error_;
};

template <class J>
Result<J> parse_generic(std::string_view text, const JsonParseOptions& options) {
  J result;
  LimitedSax<J> sax(result, options);
  const bool ok =
      J::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                   /*strict=*/true, /*ignore_comments=*/false);
  // An empty error_ means the reader stopped without a text of its own, so a generic text is used
  // instead.
  if (!ok) return make_error(sax.error().empty() ? "JSON parse error" : sax.error());
  return result;
}

// `depth`: the containers around `element`. The fast reader has bounded the nesting to one level
// beyond the limit already (it counts an innermost empty container one level less), so the
// recursion stays that shallow.
template <class J>
Status build(simdjson::dom::element element, std::size_t depth, const JsonParseOptions& options,
             J& out) {
  using Type = simdjson::dom::element_type;
  const Type type = element.type();
  // depth + 1 counts the container itself: a top-level array is level 1, so a container found at
  // depth 127 passes and one at depth 128 fails.
  if ((type == Type::ARRAY || type == Type::OBJECT) && depth + 1 > limits::kMaxJsonDepth)
    return make_error(depth_error());
  switch (type) {
    case Type::ARRAY: {
      simdjson::dom::array array;
      // A failed get falls out of the switch to the unknown-kind error below.
      if (element.get_array().get(array) != simdjson::SUCCESS) break;
      out = J::array();
      auto& items = out.template get_ref<typename J::array_t&>();
      for (simdjson::dom::element child : array) {
        // Each child is built in place in the array's last slot, so a large subtree is never
        // copied.
        items.emplace_back();
        if (auto built = build(child, depth + 1, options, items.back()); !built) return built;
      }
      return {};
    }
    case Type::OBJECT: {
      simdjson::dom::object object;
      if (element.get_object().get(object) != simdjson::SUCCESS) break;
      out = J::object();
      for (simdjson::dom::key_value_pair member : object) {
        if (options.check_key)
          if (auto checked = options.check_key(depth + 1, member.key); !checked) return checked;
        // A repeated name keeps its last value, as the generic reader does.
        J& slot = out[typename J::string_t(member.key)];
        if (auto built = build(member.value, depth + 1, options, slot); !built) return built;
      }
      return {};
    }
    case Type::STRING:
      // The type was already read above, so these unchecked getters cannot fail here.
      out = typename J::string_t(element.get_string().value_unsafe());
      return {};
    case Type::INT64: {
      const std::int64_t value = element.get_int64().value_unsafe();
      // Non-negative values are stored unsigned to match the generic reader, so 5 becomes unsigned
      // and -5 stays signed.
      if (value >= 0)
        out = static_cast<std::uint64_t>(value);
      else
        out = value;
      return {};
    }
    case Type::UINT64:
      out = element.get_uint64().value_unsafe();
      return {};
    case Type::DOUBLE:
      out = element.get_double().value_unsafe();
      return {};
    case Type::BOOL:
      out = element.get_bool().value_unsafe();
      return {};
    case Type::NULL_VALUE:
      out = nullptr;
      return {};
  }
  return make_error("JSON value of unknown kind");
}

template <class J>
Result<J> parse_as(std::string_view text, const JsonParseOptions& options) {
  simdjson::dom::parser parser;
  // Allowing depth kMaxJsonDepth + 1 lets simdjson stop anything nested far deeper, while build
  // applies the exact limit.
  if (parser.allocate(text.size(), limits::kMaxJsonDepth + 1) != simdjson::SUCCESS)
    return make_error("out of memory while parsing JSON");
  // Without the padded promise, simdjson copies the text into its own padded buffer; with it, the
  // text is read where it lies.
  const auto parsed = parser.parse(text.data(), text.size(), /*realloc_if_needed=*/!options.padded);
  if (parsed.error() == simdjson::DEPTH_ERROR) return make_error(depth_error());
  // Any other failure, such as an integer beyond 64 bits, is retried by the generic reader, which
  // gives its own error text or reads the number as a double.
  if (parsed.error() != simdjson::SUCCESS) return parse_generic<J>(text, options);
  J out;
  if (auto built = build(parsed.value_unsafe(), 0, options, out); !built)
    return std::move(built).take_error();
  return out;
}

}  // namespace

Result<nlohmann::ordered_json> parse_json(std::string_view text, const JsonParseOptions& options) {
  return parse_as<nlohmann::ordered_json>(text, options);
}

Result<nlohmann::json> parse_json_sorted(std::string_view text, const JsonParseOptions& options) {
  return parse_as<nlohmann::json>(text, options);
}

}  // namespace fw
