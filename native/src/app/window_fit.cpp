/*
 * Shrinks the main window to three quarters of the monitor's logical size and centres it when that
 * monitor is smaller than the default 1600 x 900 window.
 */
#include "app/window_fit.hpp"

#include <cmath>

namespace quorbis {

std::optional<fw::LogicalSize> fitted_window_size(const fw::Monitor& monitor) {
  // A scale of zero or below yields no size, so the window is never sized from a division by such
  // a scale.
  if (monitor.scale_factor <= 0) return std::nullopt;
  const double width = static_cast<double>(monitor.width_px) / monitor.scale_factor;
  const double height = static_cast<double>(monitor.height_px) / monitor.scale_factor;
  // One short side is enough. Example: 1920 x 1080 pixels at scale 1.25 is 1536 x 864 logical
  // units, so the result is 1152 x 648.
  if (width >= 1600 && height >= 900) return std::nullopt;
  // std::round rounds halves away from zero (1024.5 -> 1025).
  return fw::LogicalSize{std::round(width * 0.75), std::round(height * 0.75)};
}

void fit_main_window_to_monitor(fw::AppHandle& app) {
  const auto window = app.window("main");
  if (!window || !window->has_webview()) return;
  const auto monitor = window->current_monitor();
  // A failed lookup and an empty monitor value both end the step without a change.
  if (!monitor || !monitor.value()) return;
  const auto size = fitted_window_size(**monitor);
  if (!size) return;
  (void)window->set_size(*size);
  (void)window->center();
}

}  // namespace quorbis
