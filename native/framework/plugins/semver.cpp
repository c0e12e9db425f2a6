/*
 * Parses semantic-version text into three numbers, pre-release identifiers and build metadata, and
 * orders two versions by precedence. parse peels the text from the right: first the build after
 * the first '+', then the pre-release after the first '-' of what is left, then exactly three core
 * numbers. compare relies on parse having refused leading zeros in numeric identifiers.
 */
#include "semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace fw::semver {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

bool number(std::string_view s, std::uint64_t& out) {
  // Leading zeros are refused ("01") while "0" is allowed. A value past 2^64-1 makes from_chars
  // report out of range, so it fails too.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Always yields at least one part: "" gives [""] and "a..b" gives ["a", "", "b"]. Empty
// identifiers therefore reach identifier() and are refused.
std::vector<std::string_view> split(std::string_view s, char at) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto end = s.find(at);
    parts.push_back(s.substr(0, end));
    if (end == std::string_view::npos) return parts;
    s.remove_prefix(end + 1);
  }
}

}  // namespace

Result<Version> parse(std::string_view text) {
  const auto invalid = [&] {
    return make_error("\"" + std::string(text) + "\" is not a semantic version");
  };
  Version v;
  std::string_view rest = text;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (const auto part : split(rest.substr(plus + 1), '.'))
      if (!identifier(part)) return invalid();
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (const auto part : split(rest.substr(dash + 1), '.')) {
      std::uint64_t ignored = 0;
      if (!identifier(part) || (all_digits(part) && !number(part, ignored))) return invalid();
      v.pre_release.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3 || !number(core[0], v.major) || !number(core[1], v.minor) ||
      !number(core[2], v.patch))
    return invalid();
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (const auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      c != 0)
    return c;
  // A version without a pre-release ranks above one with: for 1.0.0 against 1.0.0-rc, true <=>
  // false is greater, and two empty lists compare equal.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() <=> b.pre_release.empty();
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_num = all_digits(x);
    const bool y_num = all_digits(y);
    if (x_num && y_num) {
      // With leading zeros excluded, the longer digit string is the larger number: 10 against 9
      // returns greater, and equal lengths compare as text.
      if (x.size() != y.size()) return x.size() <=> y.size();
      if (const auto c = x <=> y; c != 0) return c;
    } else if (x_num != y_num) {
      return x_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (const auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // When one list is a prefix of the other, the longer ranks higher: rc.1 comes before rc.1.a.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace fw::semver
