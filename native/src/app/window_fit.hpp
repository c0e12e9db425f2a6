#pragma once

#include <optional>

#include "framework/app.hpp"

namespace quorbis {

// The window size for a monitor smaller than 1600 x 900 logical units: three quarters of each
// side, rounded half away from zero. Nothing for a monitor at least that large.
std::optional<fw::LogicalSize> fitted_window_size(const fw::Monitor& monitor);

// The setup step: shrinks and centres "main" on small monitors; every failure is ignored.
void fit_main_window_to_monitor(fw::AppHandle& app);

}  // namespace quorbis
