/*
 * Works out, with no display and no running browser, where the Chromium app window goes and what
 * the browser is told. plan_placement turns a logical size and an optional monitor into a
 * Placement in window units, and monitor_at with middle_of maps a placed window back to its
 * monitor. launch_arguments puts that placement into the command line and then appends
 * browser_switches. window_bounds and placement_from_bounds convert a Placement to and from the
 * bounds object of the browser's window commands. page_url joins origin and path for both the
 * launch address and the cookie's URL.
 */
#include "framework/backends/chromium_launch.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace fw::chromium {
namespace {

// Rounds a logical size to whole units, with 1 as the floor, so that NaN, infinite, zero or
// negative input still gives a usable window: 799.5 becomes 800 and 0.3 becomes 1.
std::uint32_t to_units(double logical) {
  if (!std::isfinite(logical) || logical < 1) return 1;
  return static_cast<std::uint32_t>(std::lround(logical));
}

// The monitor's origin is used as stored, but its pixel extent is divided by the scale factor, and
// a non-positive factor counts as 1.0. A 3840-pixel-wide monitor at x 0 with scale 2.0 covers x
// from 0 up to, but not including, 1920. The right and bottom edges are excluded, so two adjacent
// monitors never both claim a point.
bool contains(const Monitor& m, Point p) {
  const double w = m.width_px / (m.scale_factor > 0 ? m.scale_factor : 1.0);
  const double h = m.height_px / (m.scale_factor > 0 ? m.scale_factor : 1.0);
  return p.x >= m.x_px && p.y >= m.y_px && p.x < m.x_px + w && p.y < m.y_px + h;
}

// A window as large as or larger than the span starts at the monitor's origin instead of at a
// negative offset. Otherwise, with origin 0, span 1920 and extent 800, the result is 0 + (1920 -
// 800) / 2 = 560, truncated toward zero.
std::int32_t centred_start(std::int32_t origin, double monitor_extent, std::uint32_t extent) {
  if (extent >= monitor_extent) return origin;
  return origin + static_cast<std::int32_t>((monitor_extent - extent) / 2);
}

}  // namespace

// The first listed monitor that contains the point wins, so with overlapping monitors the earlier
// one is chosen. With no point, or a point on no monitor, the first entry is returned.
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors,
                                  std::optional<Point> point) {
  if (monitors.empty()) return std::nullopt;
  if (point) {
    auto hit = std::find_if(monitors.begin(), monitors.end(),
                            [&](const Monitor& m) { return contains(m, *point); });
    if (hit != monitors.end()) return *hit;
  }
  return monitors.front();
}

// The size is always converted. A position is set only when centring was asked and a monitor is
// known; otherwise it stays empty. Each axis is centred on its own, with the same scale fallback
// as contains.
Placement plan_placement(LogicalSize size, bool centered, const std::optional<Monitor>& monitor) {
  Placement placement{to_units(size.width), to_units(size.height), std::nullopt};
  if (centered && monitor) {
    const double scale = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
    placement.position =
        Point{centred_start(monitor->x_px, monitor->width_px / scale, placement.width),
              centred_start(monitor->y_px, monitor->height_px / scale, placement.height)};
  }
  return placement;
}

// Halving truncates: an 801-wide window at x 100 gives 100 + 400 = 500. Without a position there
// is no point, which makes monitor_at pick the first monitor.
std::optional<Point> middle_of(const Placement& placement) {
  if (!placement.position) return std::nullopt;
  return Point{placement.position->x + static_cast<std::int32_t>(placement.width / 2),
               placement.position->y + static_cast<std::int32_t>(placement.height / 2)};
}

// The arguments that make the browser this window come first and the shared switches come last, so
// extra flags end the vector.
std::vector<std::string> launch_arguments(const LaunchPlan& plan) {
  std::vector<std::string> args{
      plan.executable.string(),
      "--app=" + plan.app_url,
      "--user-data-dir=" + plan.profile_dir.string(),
      "--remote-debugging-pipe",
      "--ozone-platform=x11",
      "--window-size=" + std::to_string(plan.placement.width) + "," +
          std::to_string(plan.placement.height),
  };
  if (plan.placement.position)
    args.push_back("--window-position=" + std::to_string(plan.placement.position->x) + "," +
                   std::to_string(plan.placement.position->y));
  if (plan.as_root) {
    args.emplace_back("--no-sandbox");
    args.emplace_back("--test-type");  // keeps the "unsupported flag" bar away
  }
  const auto switches = browser_switches(plan.disabled_features, plan.extra_flags);
  args.insert(args.end(), switches.begin(), switches.end());
  return args;
}

std::vector<std::string> browser_switches(const std::vector<std::string>& disabled_features,
                                          const std::vector<std::string>& extra_flags) {
  // With the renderer's scripts fetched off its main thread, the browser never hands V8 the
  // code it compiled at an earlier start: every start parses the interface from source.
  std::string features = "BackgroundResourceFetch";
  // Caller features are comma-joined after the built-in one: {"A", "B"} gives
  // --disable-features=BackgroundResourceFetch,A,B, and an empty list leaves the built-in feature
  // alone.
  for (const auto& feature : disabled_features) features += "," + feature;
  std::vector<std::string> args{
      "--no-first-run",
      "--no-default-browser-check",
      "--password-store=basic",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-extensions",
      "--disable-default-apps",
      "--disable-breakpad",
      "--hide-crash-restore-bubble",
      "--disable-features=" + features,
  };
  args.insert(args.end(), extra_flags.begin(), extra_flags.end());
  return args;
}

// Candidates are tested in list order with access(2) for execute permission, so the list order is
// the order of preference.
std::optional<std::filesystem::path> find_executable(
    const std::vector<std::filesystem::path>& candidates) {
  for (const auto& path : candidates)
    if (::access(path.c_str(), X_OK) == 0) return path;
  return std::nullopt;
}

std::string page_url(std::string_view origin, std::string_view path) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url(origin);
  url += '/';
  url += path;
  return url;
}

// The cookie's URL is the origin's root and its path is "/", so it covers every page of that
// origin. Because secure is false, it is also sent over plain http.
nlohmann::json secret_cookie_params(const PageAccess& access) {
  return {{"cookies", nlohmann::json::array({{{"name", access.cookie_name},
                                              {"value", access.secret},
                                              {"url", page_url(access.origin, "")},
                                              {"path", "/"},
                                              {"httpOnly", true},
                                              {"secure", false},
                                              {"sameSite", "Strict"}}})}};
}

// When the placement has no position, left and top are left out, so the command carries only a
// size.
nlohmann::json window_bounds(const Placement& placement) {
  nlohmann::json bounds{{"width", placement.width}, {"height", placement.height}};
  if (placement.position) {
    bounds["left"] = placement.position->x;
    bounds["top"] = placement.position->y;
  }
  return bounds;
}

// All four fields must be present and integral. A negative width or height gives nullopt rather
// than wrapping into a huge unsigned value. Left and top may be negative, as on a monitor placed
// left of or above the origin.
std::optional<Placement> placement_from_bounds(const nlohmann::json& bounds) {
  if (!bounds.is_object()) return std::nullopt;
  for (const char* key : {"left", "top", "width", "height"})
    if (!bounds.contains(key) || !bounds[key].is_number_integer()) return std::nullopt;
  const auto width = bounds["width"].get<std::int64_t>();
  const auto height = bounds["height"].get<std::int64_t>();
  if (width < 0 || height < 0) return std::nullopt;
  return Placement{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                   Point{bounds["left"].get<std::int32_t>(), bounds["top"].get<std::int32_t>()}};
}

}  // namespace fw::chromium
