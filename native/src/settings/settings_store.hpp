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

// The settings file of the data directory `data_dir`.
std::filesystem::path settings_file(const std::filesystem::path& data_dir);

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

// Sets the members of `keys` in `file` as it stands, past the record's rules (for a caller that
// already holds settings_file_lock()). The file's JSON value (an empty object when the file is
// missing or is not JSON) takes the members when it is an object and is written back as plain
// JSON, every object's keys in alphabetical order, replacing the file atomically; the folder is
// created when missing. The error is the serializer's or the file system's cause.
fw::Status set_stored_keys_locked(const std::filesystem::path& file, const nlohmann::json& keys);

}  // namespace quorbis::settings
