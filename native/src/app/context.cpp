/*
 * Builds the application context: the plugins' permission manifests and the application's own are
 * resolved against the main capability, and a failed resolution is thrown with its text.
 */
#include "app/context.hpp"

#include <stdexcept>

#include "app/app_config.hpp"
#include "app/permissions.hpp"
#include "quorbis_assets.hpp"

namespace quorbis {

fw::Context build_app_context(const std::vector<fw::acl::Manifest>& plugin_manifests) {
  std::vector<fw::acl::Manifest> manifests = plugin_manifests;
  manifests.push_back(app_permission_manifest());
  auto resolved = fw::acl::Resolved::resolve(manifests, {main_capability()});
  if (!resolved) throw std::runtime_error(resolved.error());
  return fw::Context{make_app_config(), std::move(resolved).value(), &quorbis_assets()};
}

}  // namespace quorbis
