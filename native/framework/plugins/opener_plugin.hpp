#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/app.hpp"

// The opener plugin: hands addresses and files to the desktop. Commands:
//   "plugin:opener|open_url" {url} -> null once the browser (the system's handler) was started;
//       only http, https, mailto and tel addresses are opened
//   "plugin:opener|reveal_item_in_dir" {path} -> null: the file shown in the file manager
//   "plugin:opener|open_path" is refused: nothing opens files in other programs.
// The page script sends a link that would open a new window (target "_blank", or a click with
// Ctrl or Shift) to open_url when its scheme is one of those four.
namespace fw::plugins {

// Why the address may not be opened; nothing when it may.
Status check_openable_url(std::string_view url);

struct OpenerOptions {
  // Opens a checked address; empty: "xdg-open" with the address as its one argument.
  std::function<Status(const std::string& url)> open_url;
};

std::unique_ptr<Plugin> make_opener_plugin(OpenerOptions options = {});

}  // namespace fw::plugins
