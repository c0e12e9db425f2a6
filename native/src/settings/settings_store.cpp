/*
 * Reads and writes the settings file under one process-wide mutex: each public function takes the
 * lock and calls the _locked helpers, which never take it themselves, since std::mutex is not
 * recursive. Loading falls back in stages: a missing or unreadable file gives the defaults, a
 * strict parse gives the stored record, otherwise a generic parse is merged tolerantly and written
 * back, and text that is not JSON gives the defaults. update_setting holds the lock across load,
 * change and store, so two concurrent single-key changes cannot overwrite each other.
 */
#include "settings/settings_store.hpp"

#include <string>
#include <system_error>

#include "framework/json_parser.hpp"
#include "framework/log.hpp"
#include "framework/paths.hpp"
#include "storage/app_data_dir.hpp"
#include "storage/whole_file.hpp"

namespace quorbis::settings {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "quorbis_lib::settings";

// Both expect the caller to hold the settings lock.
fw::Status store_locked(const fw::AppHandle& app, const AppSettings& settings) {
  auto path = get_settings_path(app);
  if (!path) return std::move(path).take_error();
  std::error_code ec;
  // The data directory may not exist yet on first save.
  fs::create_directories(path->parent_path(), ec);
  if (ec) return fw::make_error("Failed to create settings directory: " + ec.message());
  auto text = to_file_text(settings);
  if (!text) return fw::make_error("Failed to serialize settings: " + text.error());
  // The helper returns an error code that is set only on failure.
  if (auto failed = storage::replace_file_atomically(*path, *text))
    return fw::make_error("Failed to write settings file: " + failed.message());
  fw::log::info(kTarget, "[SETTINGS] ✅ Saved settings to " + fw::log::quoted(*path));
  return {};
}

// Fails only when the path cannot be found; every file problem ends in a record.
fw::Result<AppSettings> load_locked(const fw::AppHandle& app) {
  auto path = get_settings_path(app);
  if (!path) return std::move(path).take_error();

  std::error_code ec;
  // An error while checking existence counts as a missing file.
  if (!fs::exists(*path, ec)) {
    fw::log::info(kTarget, "[SETTINGS] Settings file not found, using defaults");
    return AppSettings{};
  }
  std::string text;
  if (auto failed = storage::read_whole_file(*path, text)) {
    fw::log::error(kTarget, "[SETTINGS] Failed to read settings file: " + failed.message());
    return AppSettings{};
  }
  // Text that is not UTF-8 cannot be JSON either: the reader below refuses it.

  auto strict = parse_strict(text);
  if (strict) {
    fw::log::info(kTarget, "[SETTINGS] Loaded settings from " + fw::log::quoted(*path));
    return strict;
  }
  fw::log::error(kTarget, "[SETTINGS] Failed to parse settings JSON: " + strict.error());

  // The generic reader takes text the strict one refused, such as a wrong-typed value or a
  // repeated key.
  auto generic = parse_json_text(text);
  if (!generic) {
    fw::log::info(kTarget, "[SETTINGS] Could not parse settings file at all, using defaults");
    return AppSettings{};
  }
  AppSettings merged = merge_tolerant(*generic);
  fw::log::info(kTarget, "[SETTINGS] Loaded partial settings from " + fw::log::quoted(*path) +
                             ", filled missing fields with defaults");
  // The repaired record is what the caller gets even when it cannot be written back.
  (void)store_locked(app, merged);
  return merged;
}

}  // namespace

// A function-local static is built once, on first call, without a race.
std::mutex& settings_file_lock() {
  static std::mutex lock;
  return lock;
}

fw::Result<fs::path> get_settings_path(const fw::AppHandle& app) {
  // Looked up, and logged, on every call; nothing is cached.
  auto dirs = fw::app_dirs(app.context().config.identifier);
  if (!dirs) {
    const std::string cause = fw::log::quoted(fs::path(dirs.error()));
    fw::log::error(kTarget, "[SETTINGS] Failed to get app data dir: " + cause);
    return fw::make_error("Failed to get app data dir: " + cause);
  }
  fw::log::info(kTarget, "[SETTINGS] App data directory: " + fw::log::quoted(dirs->data));
  return settings_file(dirs->data);
}

fs::path settings_file(const fs::path& data_dir) { return data_dir / storage::kSettingsFile; }

fw::Result<AppSettings> get_settings(const fw::AppHandle& app) {
  std::lock_guard lock(settings_file_lock());
  return load_locked(app);
}

void remove_stale_temporary_files(const fw::AppHandle& app) {
  if (auto path = get_settings_path(app)) storage::remove_stale_temporaries(*path);
}

fw::Status update_settings(const fw::AppHandle& app, const AppSettings& settings) {
  std::lock_guard lock(settings_file_lock());
  return store_locked(app, settings);
}

fw::Status update_setting(const fw::AppHandle& app, std::string_view key,
                          const nlohmann::ordered_json& value) {
  std::lock_guard lock(settings_file_lock());
  auto settings = load_locked(app);
  if (!settings) return std::move(settings).take_error();
  if (auto applied = apply_setting(*settings, key, value); !applied) return applied;
  return store_locked(app, *settings);
}

// Starts from an empty object when the file cannot be read or parsed; the keys are then written in
// sorted order, since this value type keeps its object keys sorted.
fw::Status set_stored_keys_locked(const fs::path& file, const nlohmann::json& keys) {
  // The sorting form of the generic value, parsed directly into it: converting from the
  // order-keeping form would not give an object.
  nlohmann::json value = nlohmann::json::object();
  std::string text;
  if (!storage::read_whole_file(file, text)) {
    auto parsed = fw::parse_json_sorted(text);
    if (parsed) value = std::move(parsed).value();
  }
  // A file holding some other JSON value gets no keys and is rewritten as it was.
  if (value.is_object())
    for (const auto& [key, member] : keys.items()) value[key] = member;

  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  try {
    text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return fw::make_error(e.what());
  }
  if (const std::error_code failed = storage::replace_file_atomically(file, text))
    return fw::make_error(failed.message());
  return {};
}

}  // namespace quorbis::settings
