#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/window.hpp"

// The parts of driving a Chromium app window that need neither a display nor a running browser:
// where the window goes, which arguments the browser gets, what the first commands carry.
namespace fw::chromium {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// Where a window goes on the virtual screen, in the browser's window units (X11 pixels at scale
// 1.0). No position: the window manager places it.
struct Placement {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<Point> position;
  bool operator==(const Placement&) const = default;
};

// The monitor holding `point`, else the first listed (monitors are listed primary first); nullopt
// when the list is empty.
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, std::optional<Point> point);

// A window of `size` logical units, centred on `monitor` when asked and a monitor is known. A
// window larger than its monitor starts at the monitor's corner so its title bar stays reachable.
Placement plan_placement(LogicalSize size, bool centered, const std::optional<Monitor>& monitor);

// The middle of a placed window, used to find the monitor it sits on.
std::optional<Point> middle_of(const Placement& placement);

struct LaunchPlan {
  std::filesystem::path executable;
  std::filesystem::path profile_dir;
  std::string app_url;  // the first page; must be http(s), about:blank gives a tabbed window
  Placement placement;
  bool as_root = false;  // the sandbox cannot start as root
  std::vector<std::string> extra_flags;
  std::vector<std::string> disabled_features;  // beside the window's own
};

// The full argument vector, program path first: what makes the browser this window (app
// address, profile, pipe, placement, sandbox), then `browser_switches`. Nothing secret ever goes
// here: other users can read a process's command line.
std::vector<std::string> launch_arguments(const LaunchPlan& plan);

// The switches that decide how the browser treats its pages, the same for every window, with
// `extra_flags` last so that they win. Chromium reads only the last --disable-features, so the
// window's own features and `disabled_features` go into a single one.
std::vector<std::string> browser_switches(const std::vector<std::string>& disabled_features,
                                          const std::vector<std::string>& extra_flags);

// The first existing executable of `candidates`, or nullopt.
std::optional<std::filesystem::path> find_executable(
    const std::vector<std::filesystem::path>& candidates);

inline const std::vector<std::filesystem::path>& default_executables() {
  static const std::vector<std::filesystem::path> paths{"/usr/lib/chromium/chromium",
                                                        "/usr/bin/chromium"};
  return paths;
}

// `origin` + "/" + `path`, tolerant of a leading slash on `path`.
std::string page_url(std::string_view origin, std::string_view path);

// Parameters of Storage.setCookies that hand the per-run secret to the page's origin only: an
// HttpOnly, SameSite=Strict session cookie, so page scripts never read it and other sites never
// send it.
nlohmann::json secret_cookie_params(const PageAccess& access);

// Browser.setWindowBounds "bounds" for a placement (position only when it has one).
nlohmann::json window_bounds(const Placement& placement);

// Reads Browser.getWindowForTarget's "bounds"; nullopt when it lacks a field.
std::optional<Placement> placement_from_bounds(const nlohmann::json& bounds);

}  // namespace fw::chromium
