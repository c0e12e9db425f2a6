#pragma once

#include <string>
#include <vector>

#include "framework/acl.hpp"

namespace quorbis {

// Every own command has "allow-" and "deny-" permissions (underscores become hyphens), except that
// get_system_performance has no deny permission and the two path commands are allowed by
// "get-video-path" and "get-thumbnail-path".
fw::acl::Manifest app_permission_manifest();

// The capability "main-capability", compiled in from the manifest folder.
fw::acl::Capability main_capability();

}  // namespace quorbis
