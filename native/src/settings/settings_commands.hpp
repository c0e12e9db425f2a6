#pragma once

#include "framework/app.hpp"

// The page's access to the settings record: read it, replace it whole, change one key.
namespace quorbis::settings {

fw::Result<fw::Json> get_settings_command(const fw::Json& args, fw::AppHandle& app);
fw::Result<fw::Json> update_settings_command(const fw::Json& args, fw::AppHandle& app);
fw::Result<fw::Json> update_setting_command(const fw::Json& args, fw::AppHandle& app);

}  // namespace quorbis::settings
