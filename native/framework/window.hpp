#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "result.hpp"

namespace fw {

struct Monitor {
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  double scale_factor = 1.0;
  std::int32_t x_px = 0;  // position of the monitor's top-left corner on the virtual screen
  std::int32_t y_px = 0;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string url = "index.html";  // path below the embedded-asset origin
  double width = 800;
  double height = 600;
  bool center = true;
  bool visible = true;  // false: the page shows the window after its first render
  bool resizable = true;
  bool focus = true;
  std::string background = "#ffffff";  // painted before the page's first render
  // false: the keyboard and ctrl-wheel zoom of the web view is off.
  bool zoom_hotkeys = true;
  // false: the browser's own commands for the page (reload, print, save, find, view source,
  // developer tools, new windows, history, its own pages) do nothing in the window, by key or by
  // the mouse's back and forward buttons. The page still gets every such key.
  bool browser_hotkeys = true;
  // true: a file dropped on the window is the framework's, never opened by the web view in place
  // of the page.
  bool handle_file_drop = true;
};

// One top-level window holding a web view. Created by a backend before it is put on screen, so
// that size and position can be settled first (the setup step runs against it).
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual bool has_webview() const = 0;
  // The monitor the window is (or will be) on; nullopt when there is none.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Status set_size(LogicalSize size) = 0;
  virtual Status center() = 0;
  // Makes the window visible (the page calls it after its first render).
  virtual Status show() = 0;
  virtual bool shown() const = 0;
  // The window as the parent of a native dialog, in the desktop portal's notation
  // ("x11:<hex window id>"); empty when it has none on screen.
  virtual std::string dialog_parent() { return {}; }
};

// How a window's web view reaches the loopback server.
struct PageAccess {
  std::string origin;       // "http://127.0.0.1:PORT"
  std::string cookie_name;  // the cookie that carries the per-run secret
  std::string secret;
  // Where the browser starts, below the origin: a path the server holds until `granted` runs and
  // then sends on to the window's page. Empty: the browser starts at a placeholder and the
  // window loads its page once the cookie is set.
  std::string launch_path;
  // Run on the loop once the browser holds the cookie.
  std::function<void()> granted;
};

// A web-view engine. All calls happen on the event-loop thread.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual std::shared_ptr<Window> create(const WindowConfig& config) = 0;
  // Puts the created windows on screen and loads their content. `on_closed` runs on the loop
  // once the user has closed the last window (or the engine has gone away).
  virtual Status open(boost::asio::io_context& loop, const PageAccess& access,
                      std::function<void()> on_closed) = 0;
  // Loads the window's page itself, as soon as the browser can be told to: its start at the
  // launch path was refused. Once at most.
  virtual void load_content() {}
  // Closes every window and releases the engine; safe to call more than once.
  virtual void shutdown() = 0;
};

}  // namespace fw
