#pragma once

#include "framework/app.hpp"
#include "framework/plugins/updater_plugin.hpp"

namespace quorbis {

inline constexpr const char* kProductName = "Quorbis";
inline constexpr const char* kIdentifier = "com.quorbis.desktop";
inline constexpr const char* kVersion = "1.4.46";

// Identity, the window "main", the content-security policy and the asset-protocol scope.
fw::AppConfig make_app_config();

// The installed application folder's file that names its version.
inline constexpr const char* kVersionFile = "VERSION";

// The update feed and the key that every package must be signed with, from the build settings.
fw::plugins::UpdaterOptions make_updater_options();

}  // namespace quorbis
