/*
 * Keeps a mutex-guarded set of paths granted by dialogs, and answers lookups through the registry
 * an app manages.
 */
#include "granted_paths.hpp"

#include <utility>

#include "app.hpp"

namespace fw {

void GrantedPaths::grant(std::string path) {
  // An empty path is never stored, so asking about empty text always answers false.
  if (path.empty()) return;
  std::lock_guard lock(mutex_);
  paths_.insert(std::move(path));
}

bool GrantedPaths::is_granted(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return paths_.find(path) != paths_.end();
}

bool is_granted_path(const AppHandle& app, std::string_view path) {
  const auto registry = app.state<GrantedPaths>();
  return registry != nullptr && registry->is_granted(path);
}

}  // namespace fw
