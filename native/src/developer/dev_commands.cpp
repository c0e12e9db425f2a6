/*
 * Developer and test commands: an IPC check, a greeting, the build kind, a test that the media
 * folders are writable, and a one-time trigger file that sets two settings keys. Both folder tests
 * run save_test_file, which takes a table of texts for each folder, logs every step under one
 * target and answers with the error text it logs. check_test_trigger holds the settings file lock
 * from its look-up of the trigger until the settings are written, and is the only command here
 * that changes settings.
 */
#include "developer/dev_commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "framework/args.hpp"
#include "framework/log.hpp"
#include "framework/paths.hpp"
#include "settings/app_settings.hpp"
#include "settings/settings_store.hpp"
#include "storage/app_data_dir.hpp"
#include "storage/io_error.hpp"
#include "storage/whole_file.hpp"

namespace quorbis::dev_commands {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "quorbis_lib";

std::string flag(bool value) { return value ? "true" : "false"; }

// The folders are looked up from the configured identifier on every call. A failure's text carries
// the lookup error, quoted as a path.
fw::Result<fs::path> app_data_dir(const fw::AppHandle& app) {
  auto dirs = fw::app_dirs(app.context().config.identifier);
  if (!dirs)
    return fw::make_error("Failed to get app data dir: " + fw::log::quoted(fs::path(dirs.error())));
  return dirs->data;
}

// Local time as "%Y-%m-%d %H:%M:%S" with milliseconds.
std::string local_time_stamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The milliseconds are the epoch count modulo 1000, so a time 12,345 ms past a whole second
  // gives ".345".
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm local{};
  // localtime_r writes into local rather than into a shared static, so commands running at the
  // same time do not overwrite each other's result.
  localtime_r(&seconds, &local);
  char buffer[64];
  // strftime's length counts only the characters written. It would be 0 if the text did not fit,
  // and this format's 19 characters fit the 64 bytes.
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  char fraction[8];
  // The fraction is at most ".999" plus its terminator, within the 8-byte buffer.
  std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis.count()));
  return std::string(buffer, length) + fraction;
}

// What separates the two folder tests. The two constants below differ only in these fields, so
// save_test_file runs the same steps for both folders.
struct MediaFolderTexts {
  std::string_view folder;
  const char* start_line;
  const char* folder_line;
  const char* creation_error;
  const char* created_line;
  const char* success_text;
};

constexpr MediaFolderTexts kVideoTexts{
    storage::kVideosFolder,
    "[TEST_FILE] Starting video directory file save test...",
    "[TEST_FILE] Videos directory path: ",
    "Failed to create videos directory: ",
    "[TEST_FILE] ✅ Created/verified videos directory",
    "✅ Successfully saved test file to video directory!\nPath: ",
};

constexpr MediaFolderTexts kThumbnailTexts{
    storage::kThumbnailsFolder,
    "[TEST_FILE] Starting thumbnail directory file save test...",
    "[TEST_FILE] Thumbnails directory path: ",
    "Failed to create thumbnails directory: ",
    "[TEST_FILE] ✅ Created/verified thumbnails directory",
    "✅ Successfully saved test file to thumbnail directory!\nPath: ",
};

// Logs the text with a failure mark, then answers the same text without the mark as the error.
fw::Result<fw::Json> fail_file_test(std::string text) {
  fw::log::error(kTarget, "[TEST_FILE] ❌ " + text);
  return fw::make_error(std::move(text));
}

fw::Result<fw::Json> save_test_file(const MediaFolderTexts& texts, const fw::AppHandle& app) {
  fw::log::info(kTarget, texts.start_line);
  auto data_dir = app_data_dir(app);
  if (!data_dir) return fail_file_test(data_dir.error());
  fw::log::info(kTarget, "[TEST_FILE] App data directory: " + fw::log::quoted(*data_dir));

  const fs::path folder = *data_dir / texts.folder;
  fw::log::info(kTarget, texts.folder_line + fw::log::quoted(folder));
  std::error_code ec;
  // create_directories sets no error when the folder already exists, so repeated runs pass this
  // step.
  fs::create_directories(folder, ec);
  if (ec) return fail_file_test(texts.creation_error + ec.message());
  fw::log::info(kTarget, texts.created_line);

  // The file name is fixed, so every run targets the same file in the folder.
  const fs::path target = folder / "test-file.txt";
  const std::string content =
      "Test file created at: " + local_time_stamp() + "\nDirectory: " + fw::log::quoted(folder);
  fw::log::info(kTarget,
                "[TEST_FILE] Attempting to write test file to: " + fw::log::quoted(target));
  fw::log::info(kTarget, "[TEST_FILE] Trying to save file...");

  // On failure, both the logged and the returned texts carry the OS message and its error kind.
  // The log also records whether the folder exists at that moment; a failure of that check is
  // ignored.
  if (const std::error_code failed = storage::write_whole_file(target, content)) {
    const std::string what = "Failed to write test file: " + failed.message();
    const std::string details =
        "Error: " + failed.message() + " (Error type: " + storage::error_kind_name(failed) + ")";
    fw::log::error(kTarget, "[TEST_FILE] ❌ " + what);
    fw::log::error(kTarget, "[TEST_FILE] ❌ File save operation failed");
    fw::log::error(kTarget, "[TEST_FILE] Error details: " + details);
    fw::log::error(kTarget, "[TEST_FILE] Target path: " + fw::log::quoted(target));
    std::error_code lookup;
    fw::log::error(kTarget, "[TEST_FILE] Directory exists: " + flag(fs::exists(folder, lookup)));
    return fw::make_error("❌ Failed to save test file:\n" + what + "\n" + details);
  }
  fw::log::info(kTarget,
                "[TEST_FILE] ✅ Successfully wrote test file to " + fw::log::quoted(target));
  fw::log::info(kTarget, "[TEST_FILE] ✅ File save operation completed successfully");
  // Success answers a JSON string: the folder's success text followed by the quoted path.
  return fw::Json(texts.success_text + fw::log::quoted(target));
}

}  // namespace

fw::Result<fw::Json> check_test_trigger(const fw::Json& /*args*/, fw::AppHandle& app) {
  fw::log::info(kTarget, "[TEST] check_test_trigger called");
  auto data_dir = app_data_dir(app);
  // A missing data folder is answered before the settings lock is taken.
  if (!data_dir) return std::move(data_dir).take_error();

  // A settings change at the same moment must not be lost between the read and the write below;
  // holding the lock from the look-up on also lets only one of two calls consume the trigger.
  std::lock_guard lock(settings::settings_file_lock());
  const fs::path trigger = *data_dir / "test-errors.json";
  fw::log::info(kTarget, "[TEST] Looking for trigger file at: " + fw::log::quoted(trigger));
  std::error_code ec;
  // A failing existence check sets ec and reads as absent, so the answer is false rather than an
  // error.
  const bool exists = fs::exists(trigger, ec);
  fw::log::info(kTarget, "[TEST] File exists: " + flag(exists));
  if (!exists) return fw::Json(false);

  // The trigger is removed before the settings are written, so a failed write still consumes it. A
  // second caller waiting on the lock then finds no file and answers false.
  if (::unlink(trigger.c_str()) != 0)
    return fw::make_error("Failed to remove trigger file: " +
                          std::error_code(errno, std::system_category()).message());
  fw::log::info(kTarget, "[TEST] Found and removed test-errors trigger file");

  // The locked variant because this function already holds settings_file_lock. Both keys are set
  // to true in one call.
  if (auto written = settings::set_stored_keys_locked(
          settings::settings_file(*data_dir),
          {{"telemetryEnabled", true}, {"diagnosticsModalShown", true}});
      !written)
    return fw::make_error("Failed to write settings: " + written.error());
  fw::log::info(kTarget, "[TEST] Ensured telemetry enabled and diagnostics modal dismissed");
  // true tells the page that a trigger was found and consumed.
  return fw::Json(true);
}

fw::Result<fw::Json> test_save_file_video(const fw::Json& /*args*/, fw::AppHandle& app) {
  return save_test_file(kVideoTexts, app);
}

fw::Result<fw::Json> test_save_file_thumbnail(const fw::Json& /*args*/, fw::AppHandle& app) {
  return save_test_file(kThumbnailTexts, app);
}

fw::Result<fw::Json> greet(const fw::Json& args, fw::AppHandle& /*app*/) {
  // A missing or wrongly typed name is answered with an error that names greet and the argument
  // "name".
  auto name = fw::args::required<std::string>(args, "greet", "name");
  if (!name) return std::move(name).take_error();
  return fw::Json("Hello, " + *name + "! This greeting comes from the native side.");
}

fw::Result<fw::Json> is_debug_build(const fw::Json& /*args*/, fw::AppHandle& /*app*/) {
#ifdef NDEBUG
  return fw::Json(false);
#else
  return fw::Json(true);
#endif
}

fw::Result<fw::Json> test_command(const fw::Json& /*args*/, fw::AppHandle& /*app*/) {
  // Logs the call and also prints it straight to stdout, flushed, so the call is visible on the
  // console whatever the log's setup.
  fw::log::info("quorbis_lib", "[TEST] test_command INVOKED successfully!");
  std::puts("[TEST] test_command called - IPC is working!");
  std::fflush(stdout);
  return fw::Json("Test command works! IPC is functional.");
}

}  // namespace quorbis::dev_commands
