/*
 * Tests the framework's JSON reader against nlohmann's ordered_json as the reference. Accepted
 * documents must compare equal, dump identically and match in kind at each nested value checked;
 * refused ones must fail with the reference's exception text. Nesting beyond kMaxJsonDepth is
 * refused with one fixed message whichever container causes it. Further tests cover the
 * member-name check called with each name's depth, and reading in place from a text with
 * kJsonPadding spare bytes reserved.
 */
#include "framework/json_parser.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/limits.hpp"

namespace {

using nlohmann::ordered_json;
using testing::HasSubstr;

// Builds depth copies of open, then inner, then depth copies of close: nested(2, "[", "]", "1")
// gives "[[1]]", and an empty close leaves the text unterminated.
std::string nested(std::size_t depth, std::string_view open, std::string_view close,
                   std::string_view inner = "") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// The generic reader is the reference: every document it accepts reads the same, kind for kind.
TEST(JsonParser, ReadsWhatTheGenericReaderReadsWithTheSameKinds) {
  const std::vector<std::string> texts = {
      R"({"cmd":"save","args":{"n":1,"neg":-2,"big":18446744073709551615,"f":1.5,"e":6e1}})",
      R"([true,false,null,"",0,1.0,-9223372036854775808,9223372036854775808])",
      R"({"b":1,"a":[{"z":{}},[]],"b":2})",  // a repeated name keeps its last value, in place
      R"("caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t \u0000")",
      R"(18446744073709551616)",  // beyond 64 bits: a double
      "  [ 1 , 2 ]\n",
      "5",
      "\xEF\xBB\xBF{}",  // both skip a byte-order mark
  };
  for (const auto& text : texts) {
    auto parsed = fw::parse_json(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    const auto reference = ordered_json::parse(text);
    EXPECT_EQ(*parsed, reference) << text;
    // Comparing dumps also catches a number read as another kind that still compares equal, such
    // as 1.0 against 1.
    EXPECT_EQ(parsed->dump(), reference.dump()) << text;
    // Equality treats 1 and 1u alike; the readers of command arguments do not.
    std::vector<std::pair<ordered_json, ordered_json>> pending = {{*parsed, reference}};
    // A stack of (got, want) pairs replaces recursion, so the kind check at each popped pair
    // reaches values below the top level.
    while (!pending.empty()) {
      auto [got, want] = pending.back();
      pending.pop_back();
      ASSERT_EQ(got.type(), want.type()) << text << ": " << want.dump();
      if (want.is_structured())
        for (std::size_t i = 0; i < want.size(); ++i)
          pending.emplace_back(got.is_array() ? got[i] : got.items().begin().value(),
                               want.is_array() ? want[i] : want.items().begin().value());
    }
    // The sorted reader is compared with plain nlohmann::json, whose objects are kept in key
    // order, so it must match that reference rather than the ordered one.
    auto sorted = fw::parse_json_sorted(text);
    ASSERT_TRUE(sorted) << text;
    EXPECT_EQ(*sorted, nlohmann::json::parse(text)) << text;
  }
}

TEST(JsonParser, RefusesWhatTheGenericReaderRefusesWithItsText) {
  const std::vector<std::string> texts = {
      "",
      " ",
      "{oops",
      "[1,]",
      "{} {}",
      "01",
      "1.",
      "1e400",
      "tru",
      "\"\\ud800\"",
      "\"a\x01\"",
      "{\"videoQuality\": \"\xFF\"}",
      "// comment\n1",
  };
  for (const auto& text : texts) {
    auto parsed = fw::parse_json(text);
    ASSERT_FALSE(parsed) << text;
    try {
      const auto accepted = ordered_json::parse(text);
      // Reaching this line means the list holds a text the reference accepts, which defeats the
      // point of the case.
      ADD_FAILURE() << "the generic reader accepted " << text << " as " << accepted.dump();
    } catch (const ordered_json::exception& e) {
      // The message must equal the reference exception's what() text exactly, so a caller sees the
      // same wording from either reader.
      EXPECT_EQ(parsed.error(), e.what()) << text;
    }
  }
}

TEST(JsonParser, RefusesNestingBeyondTheLimitWhateverTheContainer) {
  const std::size_t limit = fw::limits::kMaxJsonDepth;
  const std::string refusal = "JSON nests deeper than " + std::to_string(limit) + " levels";
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {nested(limit, "[", "]"), true},
      {nested(limit + 1, "[", "]"), false},
      {nested(limit, "[", "]", "1"), true},
      {nested(limit + 1, "[", "]", "1"), false},
      {nested(limit, "{\"a\":", "}", "1"), true},
      {nested(limit + 1, "{\"a\":", "}", "1"), false},
      {nested(limit / 2, "[{\"k\":", "}]", "null"), true},
      {nested(limit / 2, "[{\"k\":", "}]", "[]"), false},
      // The call that used to overflow the stack, and one whose error the fast reader reports
      // first elsewhere: the generic reader then applies the same limit.
      {"{\"cmd\":\"x\",\"args\":{\"a\":" + nested(60000, "[", "]") + "}}", false},
      {"[18446744073709551616," + nested(limit + 1, "[", "]") + "]", false},
      {nested(60000, "[", ""), false},
  };
  // With limit L, L levels of brackets pass and L+1 fail; a scalar inside adds no level. The
  // "[{\"k\":" pattern opens two levels per step, so around null it stays within the limit, while
  // an inner [] adds one more level and is refused.
  for (const auto& c : cases) {
    auto parsed = fw::parse_json(c.text);
    EXPECT_EQ(parsed.ok(), c.accepted) << c.text.substr(0, 40);
    // Only refused parses are checked for the message; the unterminated 60000-bracket text must
    // give the depth message too, so depth is refused before the missing closers are reached.
    if (!c.accepted && !parsed) {
      EXPECT_EQ(parsed.error(), refusal) << c.text.substr(0, 40);
    }
    // The sorted reader must agree on acceptance, though its message is not compared.
    EXPECT_EQ(fw::parse_json_sorted(c.text).ok(), c.accepted) << c.text.substr(0, 40);
  }
}

// Depth counts every container: "a" is at 1, "b" and "c" at 2 inside a's object, and "d" at 4
// because the array around its object adds a level.
TEST(JsonParser, ChecksMemberNamesWithTheirDepthInDocumentOrder) {
  const std::string text = R"({"a":{"b":1,"c":[{"d":2}]},"e":3})";
  // Beyond 64 bits, so that the generic reader reads it and calls the same check.
  const std::string generic_text = R"({"a":{"b":1,"c":[{"d":18446744073709551616}]},"e":3})";
  const std::vector<std::pair<std::size_t, std::string>> expected = {
      {1, "a"}, {2, "b"}, {2, "c"}, {4, "d"}, {1, "e"}};
  for (const auto& t : {text, generic_text}) {
    std::vector<std::pair<std::size_t, std::string>> seen;
    fw::JsonParseOptions options;
    options.check_key = [&](std::size_t depth, std::string_view key) -> fw::Status {
      seen.emplace_back(depth, std::string(key));
      return {};
    };
    ASSERT_TRUE(fw::parse_json(t, options)) << t;
    EXPECT_EQ(seen, expected) << t;

    // An error returned by check_key stops the parse and becomes its result unchanged.
    options.check_key = [](std::size_t depth, std::string_view key) -> fw::Status {
      if (depth == 2 && key == "c") return fw::make_error("no c here");
      return {};
    };
    auto refused = fw::parse_json(t, options);
    ASSERT_FALSE(refused) << t;
    EXPECT_EQ(refused.error(), "no c here");
  }
}

TEST(JsonParser, ReadsALongStringInAPaddedBufferWhereItLies) {
  std::string data(700 * 1024, 'A');
  // Every 97th byte is replaced by one of six characters so the string is not uniform.
  for (std::size_t i = 0; i < data.size(); i += 97) data[i] = "+/09az"[i % 6];
  std::string text =
      R"({"cmd":"save_video_file","args":{"data":")" + data + R"(","chunkIndex":3}})";
  // options.padded declares that kJsonPadding bytes of capacity follow the text, which this
  // reserve provides.
  text.reserve(text.size() + fw::kJsonPadding);
  fw::JsonParseOptions options;
  options.padded = true;
  auto parsed = fw::parse_json(text, options);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ((*parsed)["args"]["data"].get_ref<const std::string&>(), data);
  EXPECT_EQ((*parsed)["args"]["chunkIndex"], 3u);
  // The padded read must equal an ordinary read of the same text.
  EXPECT_EQ(*parsed, *fw::parse_json(std::string_view(text)));
}

}  // namespace
