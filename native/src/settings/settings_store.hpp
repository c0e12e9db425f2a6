#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

#include "framework/app.hpp"
#include "settings/app_settings.hpp"

// "settings.json" in the application data directory: loading (with repair of a damaged file) and
// storing the record.
namespace quorbis::settings {

// Every read-change-write of "settings.json" in this process holds this lock, so two changes
// made at the same moment never lose one of them. Not recursive: the functions below take it
// themselves.
std::mutex& settings_file_lock();

// The data directory joined with "settings.json"; the directory is not created.
fw::Result<std::filesystem::path> get_settings_path(const fw::AppHandle& app);

// Fails only when the data directory cannot be named: a missing or unreadable file gives the
// defaults, a damaged one that is still JSON the repaired record (which is then stored).
fw::Result<AppSettings> get_settings(const fw::AppHandle& app);

// Removes the temporary files that writes of an earlier run left when it ended mid-write.
void remove_stale_temporary_files(const fw::AppHandle& app);

// Replaces the whole file (atomically) with the record in the file layout.
fw::Status update_settings(const fw::AppHandle& app, const AppSettings& settings);

// Load, change one key by its rule, store: one step under the lock. A refused change stores
// nothing (a repair made by the load stays).
fw::Status update_setting(const fw::AppHandle& app, std::string_view key,
                          const nlohmann::ordered_json& value);

}  // namespace quorbis::settings
