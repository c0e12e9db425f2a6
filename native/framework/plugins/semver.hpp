#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"

// Semantic versions ("1.4.46", "2.0.0-rc.1+build.5") and their precedence: build metadata is kept
// but never compared, and a pre-release comes before its release.
namespace fw::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::string build;
};

Result<Version> parse(std::string_view text);
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace fw::semver
