#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

// The paths the user picked in a native file dialog during this run. A command that writes where
// the page tells it may write only to one of these, so a page cannot make the process overwrite
// a file the user never chose. Kept as managed state: the dialog plugin registers one registry
// (`app.manage(std::make_shared<fw::GrantedPaths>())`) and grants each path its save dialog
// returns; nothing is ever revoked before the process ends.
namespace fw {

class GrantedPaths {
 public:
  // Paths are kept and compared as the exact text the dialog returned: the page hands that text
  // back, and any rewriting (".." folding, link resolution) would grant places the user never saw.
  void grant(std::string path);
  bool is_granted(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> paths_;
};

class AppHandle;

// Whether `path` was granted through the registry managed by `app`; false when none is managed.
bool is_granted_path(const AppHandle& app, std::string_view path);

}  // namespace fw
