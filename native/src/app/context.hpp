#pragma once

#include <vector>

#include "framework/app.hpp"

namespace quorbis {

// Configuration, resolved permissions and the embedded interface. Throws when the compiled-in
// data is inconsistent (a capability naming an unknown permission): the start must stop then.
fw::Context build_app_context(const std::vector<fw::acl::Manifest>& plugin_manifests);

}  // namespace quorbis
