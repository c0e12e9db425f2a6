/*
 * Three command bodies that pull their arguments out of the page's JSON, hand them to the settings
 * store and answer with the record or with null. Argument errors come back in the argument
 * helpers' wording; store errors pass through unchanged.
 */
#include "settings/settings_commands.hpp"

#include "framework/args.hpp"
#include "settings/settings_store.hpp"

namespace quorbis::settings {

// Loading may repair a damaged file and write it back before answering.
fw::Result<fw::Json> get_settings_command(const fw::Json& /*args*/, fw::AppHandle& app) {
  auto settings = get_settings(app);
  if (!settings) return std::move(settings).take_error();
  // Answers keep the record's key order on their way to the page.
  return to_ordered_json(*settings);
}

fw::Result<fw::Json> update_settings_command(const fw::Json& args, fw::AppHandle& app) {
  constexpr const char* kName = "update_settings";
  auto value = fw::args::required<fw::Json>(args, kName, "settings");
  if (!value) return std::move(value).take_error();
  // The whole record is read strictly, and the reader's cause is wrapped with the command and
  // argument names.
  auto settings = read_strict(*value);
  if (!settings) return fw::make_error(fw::args::error_text(kName, "settings", settings.error()));
  if (auto stored = update_settings(app, *settings); !stored) return std::move(stored).take_error();
  return fw::Json(nullptr);
}

fw::Result<fw::Json> update_setting_command(const fw::Json& args, fw::AppHandle& app) {
  constexpr const char* kName = "update_setting";
  auto key = fw::args::required<std::string>(args, kName, "key");
  if (!key) return std::move(key).take_error();
  auto value = fw::args::required<fw::Json>(args, kName, "value");
  if (!value) return std::move(value).take_error();
  // The key check and the refusal text come from apply_setting through update_setting.
  if (auto changed = update_setting(app, *key, *value); !changed)
    return std::move(changed).take_error();
  return fw::Json(nullptr);
}

}  // namespace quorbis::settings
