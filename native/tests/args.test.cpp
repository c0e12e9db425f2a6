/*
 * Tests the fw::args readers, which take typed values out of a command's JSON arguments.
 * required<T> and optional<T> both return a result. In every failing case shown, the error reads
 * "invalid args `key` for command `cmd`: " followed by a cause. optional<T> wraps the value in a
 * second optional, which is empty when the key is missing or null.
 */
#include "framework/args.hpp"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// A missing key gives a cause that names the command and the key once more.
TEST(ArgumentReaders, MissingRequiredKeyNamesCommandAndKey) {
  auto name = fw::args::required<std::string>(Json::object(), "greet", "name");
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error(),
            "invalid args `name` for command `greet`: command greet missing required key name");
}

// An array in place of an object gives exactly the same message as a missing key.
TEST(ArgumentReaders, NonObjectArgumentsCountAsMissing) {
  auto name = fw::args::required<std::string>(Json::array(), "greet", "name");
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error(),
            "invalid args `name` for command `greet`: command greet missing required key name");
}

struct UnsignedCase {
  const char* json;
  bool ok;
  std::uint32_t value;
  const char* cause;
};

class UnsignedReader : public testing::TestWithParam<UnsignedCase> {};

// Each case parses its JSON text as the "lines" value. On success the inner optional must hold the
// number; on failure the whole message is compared.
TEST_P(UnsignedReader, AcceptsOnlyWholeNonNegativeNumbersInRange) {
  const auto& c = GetParam();
  const Json args = {{"lines", Json::parse(c.json)}};
  auto lines = fw::args::optional<std::uint32_t>(args, "get_recent_logs", "lines");
  ASSERT_EQ(bool(lines), c.ok) << c.json;
  if (c.ok) {
    ASSERT_TRUE(lines->has_value());
    EXPECT_EQ(**lines, c.value);
  } else {
    EXPECT_EQ(lines.error(), std::string("invalid args `lines` for command `get_recent_logs`: ") +
                                 c.cause);
  }
}

// The u32 edges are tested here: 4294967295 is accepted, while 4294967296 fails as an out-of-range
// value. -1 is a value error, and 2.5, a string and a boolean are type errors.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsignedReader,
    testing::Values(UnsignedCase{"0", true, 0, ""}, UnsignedCase{"50", true, 50, ""},
                    UnsignedCase{"4294967295", true, 4294967295u, ""},
                    UnsignedCase{"-1", false, 0, "invalid value: integer `-1`, expected u32"},
                    UnsignedCase{"2.5", false, 0,
                                 "invalid type: floating point `2.5`, expected u32"},
                    UnsignedCase{"4294967296", false, 0,
                                 "invalid value: integer `4294967296`, expected u32"},
                    UnsignedCase{"\"7\"", false, 0, "invalid type: string \"7\", expected u32"},
                    UnsignedCase{"true", false, 0, "invalid type: boolean `true`, expected u32"}));

// Building the JSON from int64_t stores signed integers. A non-negative one still reads as u32,
// and a negative one fails.
TEST(ArgumentReaders, SignedButNonNegativeIntegersCountAsUnsigned) {
  const Json args = {{"lines", std::int64_t{2}}, {"bad", std::int64_t{-2}}};
  auto lines = fw::args::required<std::uint32_t>(args, "get_recent_logs", "lines");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, 2u);
  EXPECT_FALSE(fw::args::required<std::uint32_t>(args, "get_recent_logs", "bad"));
}

// A missing key and an explicit null both succeed, with an empty inner optional.
TEST(ArgumentReaders, OptionalMissingOrNullIsAbsent) {
  for (const Json& args : {Json::object(), Json{{"lines", nullptr}}}) {
    auto lines = fw::args::optional<std::uint32_t>(args, "get_recent_logs", "lines");
    ASSERT_TRUE(lines);
    EXPECT_FALSE(lines->has_value());
  }
}

// A number given for a string key gives a type error that quotes the number.
TEST(ArgumentReaders, NumberWhereStringExpectedIsATypeError) {
  auto name = fw::args::required<std::string>(Json{{"name", 3}}, "greet", "name");
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error(),
            "invalid args `name` for command `greet`: invalid type: integer `3`, expected a string");
}

}  // namespace
