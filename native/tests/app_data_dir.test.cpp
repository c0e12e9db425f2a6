/*
 * Tests the storage helpers that find the application's data folder and its media subfolders. Each
 * test runs against a FakeAppHandle, whose root() holds every folder, and a LogTail, which
 * captures log lines. The plain lookup only works out and logs the path. The videos and thumbnails
 * lookups also create the data folder and their own subfolder. Failures come back as fw::Result
 * errors with fixed prefixes.
 */
#include "storage/app_data_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <thread>
#include <vector>

#include "command_call.hpp"
#include "fake_app_handle.hpp"
#include "framework/log.hpp"

namespace {

namespace fs = std::filesystem;
namespace storage = quorbis::storage;

// Only the exact lowercase endings ".webm" and ".mp4" are kept, and every other name gets ".mp4"
// appended. That covers uppercase endings, trailing dots, a bare "mp4" and the empty name; for
// example "take.MP4" becomes "take.MP4.mp4". A name that is only ".mp4" is kept unchanged.
TEST(NormalizeVideoFilename, KeepsKnownEndingsAndAppendsMp4ToTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"take.webm", "take.webm"},
      {"take.mp4", "take.mp4"},
      {"take", "take.mp4"},
      {"take.MP4", "take.MP4.mp4"},
      {"take.WebM", "take.WebM.mp4"},
      {"take.mp4.partial", "take.mp4.partial.mp4"},
      {"take.webm.", "take.webm..mp4"},
      {"", ".mp4"},
      {".mp4", ".mp4"},
      {"mp4", "mp4.mp4"},
      {"webm", "webm.mp4"},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(storage::normalize_video_filename(name), expected) << '"' << name << '"';
}

class DataDir : public testing::Test {
 protected:
  FakeAppHandle app{"app-data-dir-test"};
  LogTail log;
};

// Looking up the path must leave the file system untouched: the path under app.root() is returned
// but not created. Two INFO lines from the storage target record the attempt and the quoted
// result.
TEST_F(DataDir, LookupLogsThePathAndCreatesNothing) {
  auto dir = storage::get_app_data_dir(app);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, app.root() / "com.quorbis.test");
  EXPECT_FALSE(fs::exists(*dir));
  EXPECT_TRUE(
      log.contains("[quorbis_lib::storage][INFO] [STORAGE] Attempting to get app data "
                   "directory...\n"));
  EXPECT_TRUE(log.contains("[quorbis_lib::storage][INFO] [STORAGE] ✅ App data directory: " +
                           fw::log::quoted(*dir) + "\n"));
}

// The function-pointer table runs the same checks for both media lookups. remove_all before each
// call means every lookup starts with no data folder, so one call must create the data folder and
// the subfolder together.
TEST_F(DataDir, MediaFoldersAreCreatedWithTheDataDirectoryInOneStep) {
  const struct {
    const char* name;
    fw::Result<fs::path> (*get)(const fw::AppHandle&);
  } folders[] = {{"videos", &storage::get_videos_dir},
                 {"thumbnails", &storage::get_thumbnails_dir}};
  for (const auto& folder : folders) {
    fs::remove_all(app.root() / "com.quorbis.test");
    auto dir = folder.get(app);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, app.root() / "com.quorbis.test" / folder.name);
    EXPECT_TRUE(fs::is_directory(*dir));
    // A second call on the folder that now exists must still succeed.
    auto again = folder.get(app);
    EXPECT_TRUE(again) << "an existing folder is success";
  }
}

// A regular file placed where the subfolder belongs makes creation fail. The error is the folder's
// own prefix followed by the system message for not_a_directory.
TEST_F(DataDir, AFileInTheWayOfAMediaFolderIsTheCreationError) {
  const struct {
    const char* name;
    fw::Result<fs::path> (*get)(const fw::AppHandle&);
    const char* error;
  } folders[] = {
      {"videos", &storage::get_videos_dir, "Failed to create videos directory: "},
      {"thumbnails", &storage::get_thumbnails_dir, "Failed to create thumbnails directory: "}};
  // The data folder already exists, so only the subfolder step can fail.
  fs::create_directories(app.root() / "com.quorbis.test");
  for (const auto& folder : folders) {
    std::ofstream(app.root() / "com.quorbis.test" / folder.name) << "not a folder";
    auto dir = folder.get(app);
    ASSERT_FALSE(dir) << folder.name;
    EXPECT_EQ(dir.error(), std::string(folder.error) +
                               std::make_error_code(std::errc::not_a_directory).message());
  }
}

// With both HOME and XDG_DATA_HOME unset the folder cannot be resolved. All three lookups then
// fail with the same message, which wraps the quoted cause.
TEST_F(DataDir, UnresolvableDirectoryFailsEveryLookupWithTheCause) {
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  const std::string cause = "\"cannot find the home directory: HOME is not set\"";
  for (auto get :
       {&storage::get_app_data_dir, &storage::get_videos_dir, &storage::get_thumbnails_dir}) {
    auto dir = get(app);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), "Failed to get app data dir: " + cause);
  }
  // The failure is logged as an ERROR line, followed by a line that names the error type.
  EXPECT_TRUE(log.contains("[ERROR] [STORAGE] ❌ Failed to get app data dir: " + cause + "\n"));
  EXPECT_TRUE(log.contains("[ERROR] [STORAGE] Error type: fw::Error\n"));
}

// Sixteen threads on one app alternate between the two creating lookups, so several race to create
// the shared data folder. Every one of them must report ok.
TEST_F(DataDir, ConcurrentCallsCreatingTheSameFolderAllSucceed) {
  std::vector<std::thread> threads;
  std::vector<char> ok(16, 0);  // not vector<bool>: each thread writes its own byte
  for (std::size_t i = 0; i < ok.size(); ++i)
    threads.emplace_back([&, i] {
      // Odd indices call get_videos_dir and even indices call get_thumbnails_dir.
      ok[i] = (i % 2 ? storage::get_videos_dir(app) : storage::get_thumbnails_dir(app)).ok();
    });
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < ok.size(); ++i) EXPECT_TRUE(ok[i]) << i;
}

}  // namespace
