#include <gtest/gtest.h>

#include "app/run.hpp"

namespace {

// The scripted desktop answers dialogs for whoever holds the run's secret; in the window build
// that would be a way around the user, so only the headless build may serve it.
TEST(ScriptedDesktopRoute, IsServedByTheHeadlessBuildOnly) {
  EXPECT_TRUE(quorbis::window_run_options().routes.empty());
  const auto script = std::make_shared<fw::plugins::ScriptedDesktop>();
  const auto headless = quorbis::headless_run_options(script);
  ASSERT_EQ(headless.routes.size(), 1u);
  EXPECT_EQ(headless.routes[0].first, fw::plugins::kScriptedDesktopPath);
}

}  // namespace
