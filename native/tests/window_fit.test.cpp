/*
 * Checks that fitted_window_size leaves a monitor alone once its size divided by its scale reaches
 * 1600 by 900, and otherwise returns three quarters of that logical size. Each FitCase pairs a
 * monitor with the expected width and height, or with nullopt when no resize is expected.
 */
#include "app/window_fit.hpp"

#include <gtest/gtest.h>

namespace {

struct FitCase {
  const char* name;
  fw::Monitor monitor;
  std::optional<std::pair<double, double>> size;
};

class WindowFit : public testing::TestWithParam<FitCase> {};

TEST_P(WindowFit, ShrinksOnlyMonitorsBelow1600By900) {
  const auto& c = GetParam();
  const auto size = quorbis::fitted_window_size(c.monitor);
  ASSERT_EQ(size.has_value(), c.size.has_value()) << c.name;
  if (size) {
    EXPECT_EQ(size->width, c.size->first) << c.name;
    EXPECT_EQ(size->height, c.size->second) << c.name;
  }
}

// Example: 2732x1536 at scale 2 is 1366x768 logical, below 1600 wide, so 0.75 gives 1024.5 by 576,
// and 1024.5 becomes 1025.
INSTANTIATE_TEST_SUITE_P(
    Monitors, WindowFit,
    testing::Values(FitCase{"1440x900", {1440, 900, 1.0}, {{1080, 675}}},
                    FitCase{"1600x900", {1600, 900, 1.0}, std::nullopt},
                    FitCase{"1366x768 rounds 1024.5 up", {1366, 768, 1.0}, {{1025, 576}}},
                    FitCase{"2560x1600 at scale 2", {2560, 1600, 2.0}, {{960, 600}}},
                    FitCase{"1920x1080", {1920, 1080, 1.0}, std::nullopt},
                    FitCase{"1600x899 height short", {1600, 899, 1.0}, {{1200, 674}}},
                    FitCase{"3840x2160 at scale 2", {3840, 2160, 2.0}, std::nullopt},
                    FitCase{"2732x1536 at scale 2", {2732, 1536, 2.0}, {{1025, 576}}}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "1366x768 rounds 1024.5 up"
      // becomes "1366x768_rounds_1024_5_up".
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
