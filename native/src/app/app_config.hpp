#pragma once

#include "framework/app.hpp"

namespace quorbis {

inline constexpr const char* kProductName = "Quorbis";
inline constexpr const char* kIdentifier = "com.quorbis.desktop";
inline constexpr const char* kVersion = "1.4.46";

// Identity, the window "main", the content-security policy and the asset-protocol scope.
fw::AppConfig make_app_config();

}  // namespace quorbis
