/*
 * Tests the settings module end to end: writing a settings record as pretty file text and compact
 * command text, reading it strictly in object or positional-array form, tolerant merging of
 * damaged JSON, loading and repairing the file on disk, storing and temporary-file cleanup,
 * per-key checks in update_setting, command argument errors, directory failures and concurrent
 * updates. The helpers `with` and `file_text` build expected records and texts from defaults. The
 * SettingsFile fixture gives each test a FakeAppHandle with its own data directory and a LogTail
 * that captures log output. A typical file test writes the file directly, calls a settings
 * function or a command through call_command, then compares the returned record, the file's bytes
 * and the logged lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "command_call.hpp"
#include "fake_app_handle.hpp"
#include "settings/app_settings.hpp"
#include "settings/settings_store.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using quorbis::settings::AppSettings;
using testing::HasSubstr;
using testing::StartsWith;

// Exact file text of a default record: two-space indentation, ": " after keys, no trailing
// newline, and no activeListId key because that field is absent by default. Tests compare it byte
// for byte, so any layout change in to_file_text must be mirrored here. The key order is also the
// position order that parse_strict uses for the array form.
constexpr const char* kDefaultFileText = R"({
  "autoplayVideoOnPreview": true,
  "showVideoCountForToday": false,
  "showPhysioBookmarks": false,
  "defaultPlaybackSpeed": 1.0,
  "frameRate": 60,
  "videoQuality": "medium",
  "recordingEngine": "webcodecs",
  "recordingCodec": "auto",
  "telemetryEnabled": false,
  "diagnosticsModalShown": false,
  "recordingResolution": "auto",
  "hardwareAcceleration": "no-preference",
  "recordingBitrateMbps": 0
})";

// Starts from a default AppSettings and applies only the given change, so each expected record
// names just the fields that differ from the defaults.
AppSettings with(const std::function<void(AppSettings&)>& change) {
  AppSettings settings;
  change(settings);
  return settings;
}

// Calls value() without checking the result, since every record passed here is expected to
// serialise.
std::string file_text(const AppSettings& settings) {
  return quorbis::settings::to_file_text(settings).value();
}

// Both layouts carry the same keys in the same order. The command text has no whitespace at all
// and is what the get_settings command returns, as the check near the end of
// NoFileGivesTheDefaultsAndCreatesNothing confirms.
TEST(SettingsJson, FileAndCommandLayouts) {
  EXPECT_EQ(file_text(AppSettings{}), kDefaultFileText);
  EXPECT_EQ(quorbis::settings::to_command_text(AppSettings{}).value(),
            R"({"autoplayVideoOnPreview":true,"showVideoCountForToday":false,)"
            R"("showPhysioBookmarks":false,"defaultPlaybackSpeed":1.0,"frameRate":60,)"
            R"("videoQuality":"medium","recordingEngine":"webcodecs","recordingCodec":"auto",)"
            R"("telemetryEnabled":false,"diagnosticsModalShown":false,)"
            R"("recordingResolution":"auto","hardwareAcceleration":"no-preference",)"
            R"("recordingBitrateMbps":0})");
}

TEST(SettingsJson, ValuesAreWrittenInTheirJsonForms) {
  const struct {
    AppSettings settings;
    const char* line;
  } cases[] = {
      {with([](auto& s) { s.defaultPlaybackSpeed = 2; }), "\n  \"defaultPlaybackSpeed\": 2.0,\n"},
      {with([](auto& s) { s.defaultPlaybackSpeed = 0.25; }),
       "\n  \"defaultPlaybackSpeed\": 0.25,\n"},
      {with([](auto& s) { s.defaultPlaybackSpeed = 0; }), "\n  \"defaultPlaybackSpeed\": 0.0,\n"},
      {with([](auto& s) { s.recordingBitrateMbps = 4294967295U; }),
       "\n  \"recordingBitrateMbps\": 4294967295"},
      {with([](auto& s) { s.videoQuality = "a\"b\\c\nd\x01"; }),
       "\n  \"videoQuality\": \"a\\\"b\\\\c\\nd\\u0001\",\n"},
      {with([](auto& s) { s.activeListId = "morning"; }),
       "\"recordingBitrateMbps\": 0,\n  \"activeListId\": \"morning\"\n}"},
  };
  for (const auto& c : cases) EXPECT_THAT(file_text(c.settings), HasSubstr(c.line));
}

// Accepted inputs: surrounding whitespace; missing keys, which take defaults; unknown keys, even
// when repeated or holding nested duplicates, along with differently cased names such as
// FrameRate; null activeListId, read as absent; and an integer speed. The array form is
// positional, and a shorter array fills the rest from defaults, while 15 elements are one too
// many. Refused inputs: duplicate known keys; frameRate given as anything but a non-negative
// integer literal; a bitrate above u32; wrong JSON types; top-level scalars; trailing text; a
// byte-order mark; empty text; and invalid UTF-8.
TEST(SettingsJson, StrictReading) {
  const struct {
    const char* text;
    std::optional<AppSettings> expected;  // nullopt: the reading fails
    // An empty expected error matches any message under HasSubstr, so those cases only check that
    // reading fails.
    const char* error = "";
  } cases[] = {
      {"{}", AppSettings{}},
      {" \n\t{}\r\n ", AppSettings{}},
      {R"({"frameRate": 30, "videoQuality": "ultra", "activeListId": "x"})", with([](auto& s) {
         s.frameRate = 30;
         s.videoQuality = "ultra";
         s.activeListId = "x";
       })},
      {R"({"activeListId": null})", AppSettings{}},
      {R"({"defaultPlaybackSpeed": 2})", with([](auto& s) { s.defaultPlaybackSpeed = 2.0; })},
      {R"({"recordingBitrateMbps": 4294967295})",
       with([](auto& s) { s.recordingBitrateMbps = 4294967295U; })},
      {R"({"theme": "dark", "theme": [1, {"a": 1, "a": 2}], "FrameRate": "x"})", AppSettings{}},
      {"[false, true]", with([](auto& s) {
         s.autoplayVideoOnPreview = false;
         s.showVideoCountForToday = true;
       })},
      {R"([true, false, false, 1, 60, "medium", "webcodecs", "auto", false, false, "auto",
          "no-preference", 0, "list"])",
       with([](auto& s) { s.activeListId = "list"; })},
      {"[]", AppSettings{}},
      {R"([true, false, false, 1, 60, "medium", "webcodecs", "auto", false, false, "auto",
          "no-preference", 0, null, 1])",
       std::nullopt, "invalid length 15"},
      {R"({"frameRate": 30, "frameRate": 60})", std::nullopt, "duplicate field `frameRate`"},
      {R"({"frameRate": "60"})", std::nullopt, "frameRate"},
      {R"({"frameRate": 60.0})", std::nullopt, "frameRate"},
      {R"({"frameRate": 6e1})", std::nullopt, "frameRate"},
      {R"({"frameRate": -1})", std::nullopt, "frameRate"},
      {R"({"recordingBitrateMbps": 4294967296})", std::nullopt, "recordingBitrateMbps"},
      {R"({"telemetryEnabled": 1})", std::nullopt, "telemetryEnabled"},
      {R"({"videoQuality": null})", std::nullopt, "videoQuality"},
      {R"({"activeListId": 7})", std::nullopt, "activeListId"},
      {R"({"defaultPlaybackSpeed": "1"})", std::nullopt, "defaultPlaybackSpeed"},
      {"[1]", std::nullopt, "autoplayVideoOnPreview"},
      {"5", std::nullopt, ""},
      {"\"settings\"", std::nullopt, ""},
      {"{} {}", std::nullopt, ""},
      {"\xEF\xBB\xBF{}", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"{\"videoQuality\": \"\xFF\"}", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // ASSERT stops at the first unexpected result and prints the offending text with the reader's
    // error.
    auto read = quorbis::settings::parse_strict(c.text);
    if (c.expected) {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_THAT(read.error(), HasSubstr(c.error)) << c.text;
    }
  }
}

// merge_tolerant works on JSON that has already been parsed and keeps each known field only if its
// value has the right type and range; every other field stays at its default. For example, "60"
// and 30.0 are dropped for frameRate, 4294967326 is dropped rather than wrapped to 30, -30 and the
// string "false" are dropped, and of the duplicate frameRate values the later 60 is kept, which
// equals the default. Top-level arrays and scalars yield plain defaults, because positional
// reading is not used here.
TEST(SettingsJson, TolerantMergeKeepsOnlyValuesOfTheRightType) {
  const struct {
    const char* text;
    AppSettings expected;
  } cases[] = {
      {R"({"frameRate": "60", "recordingResolution": "720p", "telemetryEnabled": true})",
       with([](auto& s) {
         s.recordingResolution = "720p";
         s.telemetryEnabled = true;
       })},
      {R"({"frameRate": 30.0, "recordingBitrateMbps": 4294967326, "defaultPlaybackSpeed": 3})",
       with([](auto& s) { s.defaultPlaybackSpeed = 3.0; })},
      {R"({"frameRate": -30, "autoplayVideoOnPreview": "false", "videoQuality": 1})",
       AppSettings{}},
      {R"({"activeListId": 7, "recordingCodec": "h265"})",
       with([](auto& s) { s.recordingCodec = "h265"; })},
      {R"({"activeListId": "a", "frameRate": 30, "frameRate": 60})",
       with([](auto& s) { s.activeListId = "a"; })},
      {"[false, true]", AppSettings{}},
      {"5", AppSettings{}},
      {"\"text\"", AppSettings{}},
  };
  for (const auto& c : cases) {
    auto value = quorbis::settings::parse_json_text(c.text);
    // parse_json_text must accept every text in this table, including duplicate keys that strict
    // reading refuses, because merging needs a parsed value.
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(quorbis::settings::merge_tolerant(*value), c.expected) << c.text;
  }
}

// The handle named "settings-test" supplies dirs().data and root(). `log` captures everything
// logged during the test, and settings_path is data/settings.json.
class SettingsFile : public testing::Test {
 protected:
  fs::path settings_path() const { return app.dirs().data / "settings.json"; }
  fw::Result<AppSettings> load() { return quorbis::settings::get_settings(app); }

  FakeAppHandle app{"settings-test"};
  LogTail log;
};

// With no file present, loading returns defaults and does not create the data directory. Its log
// records the quoted directory path and the not-found notice.
TEST_F(SettingsFile, NoFileGivesTheDefaultsAndCreatesNothing) {
  auto settings = load();
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(*settings, AppSettings{});
  EXPECT_FALSE(fs::exists(app.dirs().data));
  EXPECT_TRUE(log.contains("[quorbis_lib::settings][INFO] [SETTINGS] App data directory: " +
                           fw::log::quoted(app.dirs().data) + "\n"));
  EXPECT_TRUE(log.contains("[SETTINGS] Settings file not found, using defaults\n"));

  const CommandAnswer answer = call_command(app, "get_settings");
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload.dump(), quorbis::settings::to_command_text(AppSettings{}).value());
}

// Each case writes the file, loads it, and checks the record, the file after loading, and a line
// logged during that load. A strictly valid file is never rewritten, even when it holds unknown
// keys, null, or an integer speed. Valid JSON that fails strict reading is repaired by a tolerant
// merge that is stored back; even a top-level 5 becomes the default text. Text that is not JSON at
// all, including empty text, a byte-order mark, bad UTF-8 or nesting deeper than 128 levels,
// yields defaults and leaves the file as it was.
TEST_F(SettingsFile, LoadingKeepsGoodFilesAndRepairsDamagedOnes) {
  const std::string repaired_720p = file_text(with([](auto& s) {
    s.recordingResolution = "720p";
    s.telemetryEnabled = true;
  }));
  const struct {
    const char* name;
    std::string text;
    AppSettings expected;
    std::optional<std::string> rewritten;  // nullopt: the file stays as it was
    const char* log_line;
  } cases[] = {
      {"empty object", "{}", AppSettings{}, std::nullopt, "[SETTINGS] Loaded settings from "},
      {"wrong type among good values",
       R"({"frameRate": "60", "recordingResolution": "720p", "telemetryEnabled": true, "x": 1})",
       with([](auto& s) {
         s.recordingResolution = "720p";
         s.telemetryEnabled = true;
       }),
       repaired_720p, ", filled missing fields with defaults\n"},
      {"duplicate key: the last value wins in the repair", R"({"frameRate": 60, "frameRate": 30})",
       with([](auto& s) { s.frameRate = 30; }), file_text(with([](auto& s) { s.frameRate = 30; })),
       "[SETTINGS] Failed to parse settings JSON: duplicate field `frameRate`\n"},
      {"top level is a number", "5", AppSettings{}, std::string(kDefaultFileText),
       "[SETTINGS] Loaded partial settings from "},
      {"not JSON", "settings!", AppSettings{}, std::nullopt,
       "[SETTINGS] Could not parse settings file at all, using defaults\n"},
      {"empty file", "", AppSettings{}, std::nullopt,
       "[SETTINGS] Could not parse settings file at all, using defaults\n"},
      {"byte-order mark", "\xEF\xBB\xBF{}", AppSettings{}, std::nullopt,
       "[SETTINGS] Could not parse settings file at all, using defaults\n"},
      {"not UTF-8", "{\"videoQuality\": \"\xC3\x28\"}", AppSettings{}, std::nullopt,
       "[SETTINGS] Could not parse settings file at all, using defaults\n"},
      {"nested far too deeply",
       "{\"theme\": " + std::string(60000, '[') + std::string(60000, ']') + "}", AppSettings{},
       std::nullopt,
       "[SETTINGS] Failed to parse settings JSON: JSON nests deeper than 128 levels\n"},
      {"null active list", R"({"activeListId": null})", AppSettings{}, std::nullopt,
       "[SETTINGS] Loaded settings from "},
      {"integer speed", R"({"defaultPlaybackSpeed": 2})",
       with([](auto& s) { s.defaultPlaybackSpeed = 2.0; }), std::nullopt,
       "[SETTINGS] Loaded settings from "},
      {"text outside its set", R"({"videoQuality": "ultra"})",
       with([](auto& s) { s.videoQuality = "ultra"; }), std::nullopt,
       "[SETTINGS] Loaded settings from "},
      {"unknown key", R"({"theme": "dark", "frameRate": 30})",
       with([](auto& s) { s.frameRate = 30; }), std::nullopt, "[SETTINGS] Loaded settings from "},
      {"array form", R"([false, true, false, 0.5])", with([](auto& s) {
         s.autoplayVideoOnPreview = false;
         s.showVideoCountForToday = true;
         s.defaultPlaybackSpeed = 0.5;
       }),
       std::nullopt, "[SETTINGS] Loaded settings from "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(settings_path(), c.text);
    // Created after the write, so `since` holds only the lines logged by this case's load, not
    // those of earlier cases.
    const LogTail since;
    auto settings = load();
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(*settings, c.expected);
    // When rewritten is nullopt, the file must still hold exactly the text written above.
    EXPECT_EQ(read_file(settings_path()), c.rewritten.value_or(c.text));
    EXPECT_TRUE(since.contains(c.log_line)) << since.text();
  }
}

// Loading leaves the unknown key, the integer speed and the null in the file. The first store then
// writes the canonical text: theme disappears, 2 becomes 2.0, and activeListId is omitted.
TEST_F(SettingsFile, UnknownKeysAndIntegerSpeedLastUntilTheNextStore) {
  write_file(settings_path(),
             R"({"theme": "dark", "defaultPlaybackSpeed": 2, "activeListId": null})");
  ASSERT_TRUE(quorbis::settings::update_setting(app, "frameRate", 30));
  EXPECT_EQ(read_file(settings_path()), file_text(with([](auto& s) {
              s.defaultPlaybackSpeed = 2.0;
              s.frameRate = 30;
            })));
  EXPECT_THAT(read_file(settings_path()), HasSubstr("\"defaultPlaybackSpeed\": 2.0,"));
}

TEST_F(SettingsFile, UnreadableFileGivesTheDefaults) {
  // A directory standing at the file's path makes reading fail with the is-a-directory error, yet
  // loading still succeeds with defaults and logs the system's message at ERROR level.
  fs::create_directories(settings_path() / "inside");
  auto settings = load();
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, AppSettings{});
  EXPECT_TRUE(log.contains("[ERROR] [SETTINGS] Failed to read settings file: " +
                           std::make_error_code(std::errc::is_a_directory).message() + "\n"));
}

TEST_F(SettingsFile, StoringReplacesTheFileAndLeavesNoScratchFiles) {
  // The old text is far longer than the new, so any leftover bytes after the new content would
  // make the equality check below fail.
  write_file(settings_path(),
             "old content that is longer than the new one will be, by far......"
             "..............................................................."
             "...............................................................");
  const AppSettings changed = with([](auto& s) { s.activeListId = "list-1"; });
  ASSERT_TRUE(quorbis::settings::update_settings(app, changed));
  EXPECT_EQ(read_file(settings_path()), file_text(changed));
  EXPECT_TRUE(
      log.contains("[SETTINGS] ✅ Saved settings to " + fw::log::quoted(settings_path()) + "\n"));
  // Listing the data directory proves the store leaves nothing but settings.json behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(app.dirs().data))
    names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, testing::ElementsAre("settings.json"));
}

// A write cut short by a crash leaves its temporary file; the next start clears it away.
TEST_F(SettingsFile, StartRemovesTheTemporaryFilesOfEndedProcesses) {
  const std::string own = std::to_string(::getpid());
  // Above the largest pid Linux hands out, so certainly no running process.
  const std::string ended = "4194305";
  // Only names of the form .settings.json.<pid>.<counter>.tmp whose pid belongs to no running
  // process are removed. Pid 1 is always running on Linux. Names with no counter, with a
  // non-numeric pid, or with another base name are left alone.
  const struct {
    std::string name;
    bool stays;
  } files[] = {
      {".settings.json." + ended + ".0.tmp", false},
      {".settings.json." + ended + ".17.tmp", false},
      {".settings.json." + own + ".3.tmp", true},  // a write of this process, in flight
      {".settings.json.1.0.tmp", true},            // a process that still runs
      {".settings.json." + ended + ".tmp", true},  // not a name the writer makes
      {".settings.json.x.0.tmp", true},
      {".other.json." + ended + ".0.tmp", true},
      {"settings.json", true},
  };
  for (const auto& file : files) write_file(app.dirs().data / file.name, "{}");
  quorbis::settings::remove_stale_temporary_files(app);
  for (const auto& file : files)
    EXPECT_EQ(fs::exists(app.dirs().data / file.name), file.stays) << file.name;
}

// The change defaults to nothing, which suits refused cases and the activeListId null case, whose
// stored result equals the defaults.
struct UpdateCase {
  const char* key;
  fw::Json value;
  std::string error;  // empty: accepted
  std::function<void(AppSettings&)> change = [](AppSettings&) {};
};

// Rules checked: booleans must be JSON booleans. The speed takes any non-negative number, integer
// or not; 0 and 100 are both accepted. frameRate takes only the integers 30 or 60: non-integers
// (even 30.0), strings and negatives get "expected number", while other non-negative integers get
// "expected 30 or 60, got N". Text choices match exactly, case included. The bitrate takes any
// non-negative integer up to the u32 maximum. activeListId takes a string or null. Any other key,
// including the empty string, is refused.
TEST_F(SettingsFile, UpdateSettingChecksEachKeyByItsRule) {
  const std::string bad = "Invalid value for ";
  const std::vector<UpdateCase> cases = {
      {"autoplayVideoOnPreview", false, "", [](auto& s) { s.autoplayVideoOnPreview = false; }},
      {"autoplayVideoOnPreview", "true", bad + "autoplayVideoOnPreview: expected boolean"},
      {"showVideoCountForToday", true, "", [](auto& s) { s.showVideoCountForToday = true; }},
      {"showVideoCountForToday", 1, bad + "showVideoCountForToday: expected boolean"},
      {"showPhysioBookmarks", true, "", [](auto& s) { s.showPhysioBookmarks = true; }},
      {"showPhysioBookmarks", nullptr, bad + "showPhysioBookmarks: expected boolean"},
      {"defaultPlaybackSpeed", 0, "", [](auto& s) { s.defaultPlaybackSpeed = 0.0; }},
      {"defaultPlaybackSpeed", 1.75, "", [](auto& s) { s.defaultPlaybackSpeed = 1.75; }},
      {"defaultPlaybackSpeed", 100, "", [](auto& s) { s.defaultPlaybackSpeed = 100.0; }},
      {"defaultPlaybackSpeed", "1.5", bad + "defaultPlaybackSpeed: expected number"},
      {"frameRate", 30, "", [](auto& s) { s.frameRate = 30; }},
      {"frameRate", 45, bad + "frameRate: expected 30 or 60, got 45"},
      {"frameRate", 0, bad + "frameRate: expected 30 or 60, got 0"},
      {"frameRate", 30.5, bad + "frameRate: expected number"},
      {"frameRate", 30.0, bad + "frameRate: expected number"},
      {"frameRate", "30", bad + "frameRate: expected number"},
      {"frameRate", -30, bad + "frameRate: expected number"},
      {"videoQuality", "high", "", [](auto& s) { s.videoQuality = "high"; }},
      {"videoQuality", "High",
       bad + "videoQuality: expected 'low', 'medium', or 'high', got 'High'"},
      {"videoQuality", 1, bad + "videoQuality: expected string"},
      {"recordingEngine", "mediarecorder", "",
       [](auto& s) { s.recordingEngine = "mediarecorder"; }},
      {"recordingEngine", "webgl",
       bad + "recordingEngine: expected 'webcodecs' or 'mediarecorder', got 'webgl'"},
      {"recordingEngine", true, bad + "recordingEngine: expected string"},
      {"recordingCodec", "vp9", "", [](auto& s) { s.recordingCodec = "vp9"; }},
      {"recordingCodec", "av1",
       bad + "recordingCodec: expected 'auto', 'h264', or 'vp9', got 'av1'"},
      {"recordingCodec", nullptr, bad + "recordingCodec: expected string"},
      {"telemetryEnabled", true, "", [](auto& s) { s.telemetryEnabled = true; }},
      {"telemetryEnabled", "yes", bad + "telemetryEnabled: expected boolean"},
      {"diagnosticsModalShown", true, "", [](auto& s) { s.diagnosticsModalShown = true; }},
      {"diagnosticsModalShown", 0, bad + "diagnosticsModalShown: expected boolean"},
      {"recordingResolution", "540p", "", [](auto& s) { s.recordingResolution = "540p"; }},
      {"recordingResolution", "4k",
       bad + "recordingResolution: expected 'auto', '1080p', '720p', '540p', '360p', or '240p', "
             "got '4k'"},
      {"recordingResolution", fw::Json::array(), bad + "recordingResolution: expected string"},
      {"hardwareAcceleration", "prefer-software", "",
       [](auto& s) { s.hardwareAcceleration = "prefer-software"; }},
      {"hardwareAcceleration", "prefer-gpu",
       bad + "hardwareAcceleration: expected 'no-preference', 'prefer-hardware', or "
             "'prefer-software', got 'prefer-gpu'"},
      {"hardwareAcceleration", fw::Json::object(), bad + "hardwareAcceleration: expected string"},
      {"recordingBitrateMbps", 25, "", [](auto& s) { s.recordingBitrateMbps = 25; }},
      {"recordingBitrateMbps", 4294967295ULL, "",
       [](auto& s) { s.recordingBitrateMbps = 4294967295U; }},
      {"recordingBitrateMbps", -1, bad + "recordingBitrateMbps: expected number"},
      {"recordingBitrateMbps", 2.5, bad + "recordingBitrateMbps: expected number"},
      {"activeListId", "Morning list", "", [](auto& s) { s.activeListId = "Morning list"; }},
      {"activeListId", nullptr, ""},
      {"activeListId", 7, bad + "activeListId: expected string or null"},
      {"theme", "dark", "Unknown setting key: theme"},
      {"FrameRate", 30, "Unknown setting key: FrameRate"},
      {"", 30, "Unknown setting key: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    // Each case starts with no file, so the stored text reflects only this change and a refusal
    // can be seen to write nothing.
    fs::remove(settings_path());
    const CommandAnswer answer =
        call_command(app, "update_setting", {{"key", c.key}, {"value", c.value}});
    if (!c.error.empty()) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.payload, c.error);
      EXPECT_FALSE(fs::exists(settings_path())) << "a refused change writes nothing";
      continue;
    }
    ASSERT_TRUE(answer.ok) << answer.payload;
    // A successful update answers with a null payload.
    EXPECT_EQ(answer.payload, nullptr);
    EXPECT_EQ(read_file(settings_path()), file_text(with(c.change)));
  }
}

// Setting null removes the key, so the file returns to exactly the default text.
TEST_F(SettingsFile, ActiveListNullRemovesTheKey) {
  ASSERT_TRUE(quorbis::settings::update_setting(app, "activeListId", "list"));
  EXPECT_THAT(read_file(settings_path()), HasSubstr("\"activeListId\": \"list\""));
  ASSERT_TRUE(quorbis::settings::update_setting(app, "activeListId", nullptr));
  EXPECT_EQ(read_file(settings_path()), kDefaultFileText);
}

// update_setting loads first, and that load repairs the damaged file before the key check refuses
// the change. The repaired text therefore remains even though the call fails.
TEST_F(SettingsFile, RefusedChangeStillKeepsTheRepairMadeByTheLoad) {
  write_file(settings_path(), R"({"frameRate": "60", "recordingResolution": "720p"})");
  auto refused = quorbis::settings::update_setting(app, "theme", "dark");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Unknown setting key: theme");
  EXPECT_EQ(read_file(settings_path()),
            file_text(with([](auto& s) { s.recordingResolution = "720p"; })));
}

// These errors come from decoding the command arguments before any settings code runs. Their text,
// "invalid args `name` for command `cmd`: …", is passed back verbatim as the payload.
TEST_F(SettingsFile, CommandArgumentsAreReadByTheFrameworkRules) {
  const struct {
    const char* command;
    fw::Json args;
    std::string error;
  } cases[] = {
      {"update_setting", fw::Json::object(),
       "invalid args `key` for command `update_setting`: command update_setting missing required "
       "key key"},
      {"update_setting",
       {{"key", "frameRate"}},
       "invalid args `value` for command `update_setting`: command update_setting missing "
       "required key value"},
      {"update_setting",
       {{"key", 5}, {"value", 30}},
       "invalid args `key` for command `update_setting`: invalid type: integer `5`, expected a "
       "string"},
      {"update_settings", fw::Json::object(),
       "invalid args `settings` for command `update_settings`: command update_settings missing "
       "required key settings"},
  };
  for (const auto& c : cases) {
    const CommandAnswer answer = call_command(app, c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, c.error);
  }
}

// A count beyond 32 bits is refused by both commands, never stored as its low bits (4294967356
// would otherwise become 60, 4294967297 become 1).
TEST_F(SettingsFile, BothCommandsRefuseCountsBeyondTheirRange) {
  // 18446744073709551615 is the largest u64. update_setting answers with its own "expected number"
  // text, while update_settings fails during argument decoding with a u32 message that names the
  // key.
  for (const char* key : {"frameRate", "recordingBitrateMbps"})
    for (const std::uint64_t value : {4294967356ULL, 4294967297ULL, 18446744073709551615ULL}) {
      SCOPED_TRACE(std::string(key) + " = " + std::to_string(value));
      fs::remove(settings_path());
      const CommandAnswer one =
          call_command(app, "update_setting", {{"key", key}, {"value", value}});
      EXPECT_FALSE(one.ok);
      EXPECT_EQ(one.payload, "Invalid value for " + std::string(key) + ": expected number");
      const CommandAnswer whole =
          call_command(app, "update_settings", {{"settings", {{key, value}}}});
      EXPECT_FALSE(whole.ok);
      EXPECT_EQ(whole.payload,
                "invalid args `settings` for command `update_settings`: invalid "
                "value: integer `" +
                    std::to_string(value) + "`, expected u32 at key `" + key + "`");
      // Neither refused call creates the settings file.
      EXPECT_FALSE(fs::exists(settings_path()));
    }
}

// The record is read strictly: the unknown "theme" is ignored and missing fields default. A
// wrongly typed field fails argument decoding and leaves the stored file untouched. The array form
// is accepted positionally.
TEST_F(SettingsFile, UpdateSettingsStoresAWholeRecordReadStrictly) {
  CommandAnswer answer =
      call_command(app, "update_settings", {{"settings", {{"frameRate", 30}, {"theme", "x"}}}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, nullptr);
  const std::string stored = file_text(with([](auto& s) { s.frameRate = 30; }));
  EXPECT_EQ(read_file(settings_path()), stored);

  answer = call_command(app, "update_settings", {{"settings", {{"frameRate", "60"}}}});
  EXPECT_FALSE(answer.ok);
  EXPECT_THAT(answer.payload.get<std::string>(),
              StartsWith("invalid args `settings` for command `update_settings`: invalid type: "
                         "string \"60\", expected u32"));
  EXPECT_EQ(read_file(settings_path()), stored) << "a refused record leaves the file";

  answer = call_command(app, "update_settings", {{"settings", {false, true}}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(read_file(settings_path()), file_text(with([](auto& s) {
              s.autoplayVideoOnPreview = false;
              s.showVideoCountForToday = true;
            })));
}

TEST_F(SettingsFile, StoreFailuresAreReportedWithTheirTexts) {
  // The settings file's place is a folder: it can be neither read nor replaced.
  fs::create_directories(settings_path() / "inside");
  // The system's text for the error, since the payload embeds it word for word.
  const std::string is_a_directory = std::make_error_code(std::errc::is_a_directory).message();
  CommandAnswer answer =
      call_command(app, "update_setting", {{"key", "telemetryEnabled"}, {"value", true}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "Failed to write settings file: " + is_a_directory);

  // The data folder's parent is a regular file: the folder cannot be made.
  fs::remove_all(app.dirs().data);
  // The data directory is resolved from XDG_DATA_HOME here, so pointing that variable at a regular
  // file makes directory creation fail with not-a-directory.
  write_file(app.root() / "blocker", "");
  ::setenv("XDG_DATA_HOME", (app.root() / "blocker").c_str(), 1);
  answer = call_command(app, "update_settings", {{"settings", fw::Json::object()}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "Failed to create settings directory: " +
                                std::make_error_code(std::errc::not_a_directory).message());
}

// With both HOME and XDG_DATA_HOME unset, the data directory cannot be resolved. Every command,
// read or write, fails with the same quoted error, which is also logged at ERROR level.
TEST_F(SettingsFile, UnresolvableDataDirectoryFailsAllThreeCommands) {
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  const std::string error =
      "Failed to get app data dir: \"cannot find the home directory: HOME is not set\"";
  const std::pair<const char*, fw::Json> calls[] = {
      {"get_settings", fw::Json::object()},
      {"update_settings", {{"settings", fw::Json::object()}}},
      {"update_setting", {{"key", "frameRate"}, {"value", 30}}},
  };
  for (const auto& [command, args] : calls) {
    const CommandAnswer answer = call_command(app, command, args);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.payload, error) << command;
  }
  EXPECT_TRUE(
      log.contains("[ERROR] [SETTINGS] Failed to get app data dir: \"cannot find the "
                   "home directory: HOME is not set\"\n"));
}

TEST_F(SettingsFile, ConcurrentChangesOfDifferentKeysAllPersist) {
  // Every key changed away from its default; the last six repeat earlier changes, so the
  // outcome is known whatever order the twenty calls run in.
  const std::vector<std::pair<std::string, fw::Json>> changes = {
      {"autoplayVideoOnPreview", false},
      {"showVideoCountForToday", true},
      {"showPhysioBookmarks", true},
      {"defaultPlaybackSpeed", 1.5},
      {"frameRate", 30},
      {"videoQuality", "high"},
      {"recordingEngine", "mediarecorder"},
      {"recordingCodec", "h264"},
      {"telemetryEnabled", true},
      {"diagnosticsModalShown", true},
      {"recordingResolution", "720p"},
      {"hardwareAcceleration", "prefer-hardware"},
      {"recordingBitrateMbps", 12},
      {"activeListId", "list"},
      {"frameRate", 30},
      {"videoQuality", "high"},
      {"telemetryEnabled", true},
      {"activeListId", "list"},
      {"recordingBitrateMbps", 12},
      {"showPhysioBookmarks", true},
  };
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so collecting errors needs no lock. An empty string
  // means the change succeeded.
  std::vector<std::string> errors(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i)
    threads.emplace_back([&, i] {
      auto changed = quorbis::settings::update_setting(app, changes[i].first, changes[i].second);
      if (!changed) errors[i] = changed.error();
    });
  // Joining every thread before checking ensures all twenty updates have finished.
  for (auto& thread : threads) thread.join();
  for (const auto& error : errors) EXPECT_EQ(error, "");

  // The expected record applies the same changes in list order to defaults. Because repeated
  // changes set identical values, order does not matter, and a lost update would show up as a
  // default value.
  AppSettings expected;
  for (const auto& [key, value] : changes)
    ASSERT_TRUE(quorbis::settings::apply_setting(expected, key, value));
  auto settings = load();
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, expected);
  // The file must also hold the canonical text of the combined record, not a copy written by a
  // thread that missed other changes.
  EXPECT_EQ(read_file(settings_path()), file_text(expected));
}

}  // namespace
