/*
 * Tests the chunked video upload and thumbnail save commands through the MediaFolders fixture's
 * call(). A video arrives as numbered base64 slices. Every slice is appended to "<name>.partial",
 * and the last slice moves the partial file to the final name, replacing any earlier file only at
 * that point. The expected order of checks is: slice numbers first, then the base64, then the file
 * system, and each failure names its step. Log and stdout lines are compared exactly, so the
 * commands' wording is part of what is tested.
 */
#include "storage/upload.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "media_folders.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The name already ends in ".webm", so it is stored as given.
constexpr const char* kTake = "squat-2025-01-01-10-00-00-Wednesday.webm";

class Upload : public MediaFolders {
 protected:
  Upload() : MediaFolders("upload-test") {}

  // Sends the four argument keys the command reads. chunkIndex counts from 0 up to count minus
  // one.
  CommandAnswer slice(const std::string& name, const std::string& data, std::uint32_t index,
                      std::uint32_t count) {
    return call(
        "save_video_file",
        {{"filename", name}, {"data", data}, {"chunkIndex", index}, {"totalChunks", count}});
  }
  // The sorted names in the videos folder, or none when the folder does not exist yet.
  std::vector<std::string> video_entries() const {
    std::vector<std::string> names;
    if (fs::exists(videos()))
      for (const auto& entry : fs::directory_iterator(videos()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Upload, SlicesGrowThePartialFileAndTheLastOneGivesItItsName) {
  const std::string partial = kTake + ".partial"s;
  const struct {
    const char* data;
    std::vector<std::string> entries;
    const char* log_line;
  } steps[] = {
      {"YWJj", {partial}, "Appended chunk 1 of 3 for squat-2025-01-01-10-00-00-Wednesday.webm"},
      {"ZGVm", {partial}, "Appended chunk 2 of 3 for squat-2025-01-01-10-00-00-Wednesday.webm"},
      {"Z2g=", {kTake}, "Saved video file: squat-2025-01-01-10-00-00-Wednesday.webm (3 chunks)"},
  };
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const LogTail since;
    const auto answer = slice(kTake, steps[i].data, i, 3);
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, kTake);
    EXPECT_EQ(video_entries(), steps[i].entries);
    EXPECT_TRUE(
        since.contains("[quorbis_lib::storage][INFO] [STORAGE] "s + steps[i].log_line + "\n"));
  }
  // The final content is the three slices' decoded bytes in order.
  EXPECT_EQ(content(videos() / kTake), "abcdefgh");
}

TEST_F(Upload, ASingleSliceCreatesAndFinishesTheFileInOneCall) {
  const struct {
    const char* name;
    const char* data;
    const char* stored;
    std::string bytes;
  } cases[] = {
      {"take", "AP8=", "take.mp4", "\x00\xff"s},
      {"take.webm", "", "take.webm", ""},  // an empty slice gives an empty file
      {"take.MP4", "eA==", "take.MP4.mp4", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(videos());
    const LogTail since;
    const auto answer = slice(c.name, c.data, 0, 1);
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, c.stored);
    EXPECT_EQ(video_entries(), std::vector<std::string>{c.stored});
    EXPECT_EQ(content(videos() / c.stored), c.bytes);
    EXPECT_TRUE(since.contains("[STORAGE] Saved video file: "s + c.stored + " (1 chunks)\n"));
  }
}

TEST_F(Upload, ALaterSliceWithoutAPartialFileFailsAndCreatesNothing) {
  const auto answer = slice("take.webm", "YWJj", 1, 3);
  EXPECT_FALSE(answer.ok);
  // The message uses 1-based numbers: index 1 of 3 is "chunk 2 of 3".
  EXPECT_EQ(answer.payload, "Missing partial file for chunk 2 of 3");
  EXPECT_TRUE(video_entries().empty());

  // Deleting a running upload takes its partial file, so its next slice fails the same way.
  ASSERT_TRUE(slice("take.webm", "YWJj", 0, 3).ok);
  ASSERT_TRUE(call("delete_video_file", {{"filename", "take.webm"}}).ok);
  EXPECT_EQ(slice("take.webm", "ZGVm", 1, 3).payload, "Missing partial file for chunk 2 of 3");
  EXPECT_TRUE(video_entries().empty());
}

TEST_F(Upload, BadBase64IsRefusedBeforeAnyFileIsCreatedOrEmptied) {
  const struct {
    const char* data;
    std::uint32_t index;
    std::uint32_t count;
    const char* error;
  } cases[] = {
      {"YW Jj", 0, 1, "Failed to decode video data: invalid symbol at 2"},
      {"YWJ", 0, 2, "Failed to decode video data: invalid length at 3"},
      {"YQ===", 1, 3, "Failed to decode video data: invalid length at 5"},
      {"Y===", 1, 2, "Failed to decode video data: invalid padding length at 1"},
      {"YR==", 2, 3, "Failed to decode video data: non-zero trailing bits at 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    fs::remove_all(videos());
    // The first upload always starts fresh with index 0; any decoding error must leave the videos
    // folder empty.
    auto answer = slice("fresh.webm", c.data, 0, c.count);
    EXPECT_EQ(answer.payload, c.error);
    EXPECT_TRUE(video_entries().empty());

    // An upload under way keeps what it has, and an earlier final file stays too.
    write(videos() / "take.webm.partial", "abc");
    write(videos() / "take.webm", "old");
    // The case's own index, so first, middle and last slices are all refused before the partial or
    // final file is touched.
    answer = slice("take.webm", c.data, c.index, c.count);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, c.error);
    EXPECT_EQ(content(videos() / "take.webm.partial"), "abc");
    EXPECT_EQ(content(videos() / "take.webm"), "old");
  }
}

TEST_F(Upload, AnExistingFileIsReplacedOnlyByTheLastSlice) {
  write(videos() / "take.webm", "old recording");
  // While slices arrive, the old file stays readable under its name. Only the last slice, index 1
  // of 2, replaces it.
  ASSERT_TRUE(slice("take.webm", "bmV3", 0, 2).ok);
  EXPECT_EQ(content(videos() / "take.webm"), "old recording");
  ASSERT_TRUE(slice("take.webm", "ZXI=", 1, 2).ok);
  EXPECT_EQ(content(videos() / "take.webm"), "newer");
  EXPECT_EQ(video_entries(), std::vector<std::string>{"take.webm"});
}

TEST_F(Upload, ANewFirstSliceStartsThePartialFileOver) {
  ASSERT_TRUE(slice("take.webm", "YWJj", 0, 3).ok);
  ASSERT_TRUE(slice("take.webm", "ZGVm", 1, 3).ok);
  // Index 0 starts the partial file over even with a different count. The bytes of the earlier two
  // slices are discarded.
  ASSERT_TRUE(slice("take.webm", "eA==", 0, 2).ok);
  EXPECT_EQ(content(videos() / "take.webm.partial"), "x");
}

TEST_F(Upload, SliceNumbersOutsideTheCountAreRefusedBeforeAnythingElse) {
  const struct {
    std::uint32_t index;
    std::uint32_t count;
    const char* error;
  } cases[] = {
      {0, 0, "total_chunks must be greater than 0"},
      {3, 3, "chunk_index 3 must be less than total_chunks 3"},
      {4294967295u, 4294967295u,
       "chunk_index 4294967295 must be less than total_chunks 4294967295"},
  };
  for (const auto& c : cases) {
    // The data is not valid base64, yet the error concerns the slice numbers. This shows those
    // numbers are checked first. The largest 32-bit value reaches the message unchanged.
    const auto answer = slice("take.webm", "not base64 at all", c.index, c.count);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, c.error);
  }
  EXPECT_TRUE(video_entries().empty());
}

TEST_F(Upload, TheLastOfTheLargestCountFinishesTheFile) {
  write(videos() / "take.webm.partial", "abc");
  // Index 4294967294 is the last of 4294967295 slices. It appends to the existing partial file and
  // finishes it without overflowing the count.
  const auto answer = slice("take.webm", "ZGVm", 4294967294u, 4294967295u);
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(content(videos() / "take.webm"), "abcdef");
  EXPECT_TRUE(log.contains("[STORAGE] Saved video file: take.webm (4294967295 chunks)\n"));
}

TEST_F(Upload, FileSystemFailuresAreAnsweredWithTheStepAndTheCause) {
  const struct {
    const char* what;
    void (*prepare)(const fs::path& videos);
    std::uint32_t index;
    std::uint32_t count;
    std::string error;
  } cases[] = {
      {"partial path is a folder",
       [](const fs::path& v) { fs::create_directories(v / "take.webm.partial"); }, 0, 2,
       "Failed to create partial video file: " + os_text(std::errc::is_a_directory)},
      {"partial path is a folder, later slice",
       [](const fs::path& v) { fs::create_directories(v / "take.webm.partial"); }, 1, 2,
       "Failed to open partial video file for append: " + os_text(std::errc::is_a_directory)},
      // A link out of the folder is never written through (here to a device that would fail).
      {"partial path links out of the folder",
       [](const fs::path& v) { fs::create_symlink("/dev/full", v / "take.webm.partial"); }, 0, 2,
       "Failed to create partial video file: the entry leads outside its folder"},
      {"partial path links out of the folder, later slice",
       [](const fs::path& v) { fs::create_symlink("/dev/full", v / "take.webm.partial"); }, 1, 2,
       "Failed to open partial video file for append: the entry leads outside its folder"},
      {"final name taken by a folder",
       [](const fs::path& v) {
         // The folder is made non-empty, so removing the old entry at the final name fails instead
         // of succeeding.
         fs::create_directories(v / "take.webm" / "inside");
         std::ofstream(v / "take.webm.partial") << "abc";
       },
       1, 2, "Failed to remove existing video file: " + os_text(std::errc::is_a_directory)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(videos());
    fs::create_directories(videos());
    c.prepare(videos());
    const LogTail since;
    const auto answer = slice("take.webm", "ZGVm", c.index, c.count);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, c.error);
    // A failed step logs neither an append nor a save.
    EXPECT_EQ(since.text().find("[STORAGE] Appended"), std::string::npos);
    EXPECT_EQ(since.text().find("[STORAGE] Saved"), std::string::npos);
  }
  // A failed finish leaves the partial file beside the old entry, for the caller to delete.
  EXPECT_EQ(content(videos() / "take.webm.partial"), "abcdef");
}

TEST_F(Upload, ArgumentsAreReadUnderTheKeysThePageSends) {
  const struct {
    fw::Json args;
    const char* error_start;
  } cases[] = {
      {{{"filename", "t"}, {"chunkIndex", 0}, {"totalChunks", 1}},
       "invalid args `data` for command `save_video_file`: "},
      {{{"filename", "t"}, {"data", ""}, {"chunkIndex", -1}, {"totalChunks", 1}},
       "invalid args `chunkIndex` for command `save_video_file`: "},
      {{{"filename", "t"}, {"data", ""}, {"chunkIndex", 0}, {"totalChunks", 4294967296}},
       "invalid args `totalChunks` for command `save_video_file`: "},
      {{{"filename", 7}, {"data", ""}, {"chunkIndex", 0}, {"totalChunks", 1}},
       "invalid args `filename` for command `save_video_file`: "},
  };
  for (const auto& c : cases) {
    const auto answer = call("save_video_file", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.payload.get<std::string>().starts_with(c.error_start)) << answer.payload;
  }
  EXPECT_FALSE(fs::exists(videos()));
}

class Thumbnail : public MediaFolders {
 protected:
  Thumbnail() : MediaFolders("thumbnail-test") {}

  // The lines the command printed itself (the log's records go to the same stream).
  static std::vector<std::string> printed_lines(const std::string& captured) {
    std::vector<std::string> lines;
    std::istringstream in(captured);
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("[STORAGE]")) lines.push_back(line);
    return lines;
  }
};

TEST_F(Thumbnail, AFreshAccountGetsItsFoldersAndTheLastPictureSavedWins) {
  ASSERT_FALSE(fs::exists(data_dir()));
  // The first call runs on an account with no data folder yet. The second call writes to the same
  // name, and only its content may remain.
  ASSERT_TRUE(call("save_thumbnail_file", {{"filename", "video-1.jpg"}, {"data", "Zmlyc3Q="}}).ok);
  testing::internal::CaptureStdout();
  const LogTail since;
  const auto answer = call("save_thumbnail_file", {{"filename", "video-1.jpg"}, {"data", "/9j/"}});
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_TRUE(answer.payload.is_null());
  EXPECT_EQ(content(thumbnails() / "video-1.jpg"), "\xff\xd8\xff");

  const std::string path = fw::log::quoted(thumbnails() / "video-1.jpg");
  // The banner rule is "[STORAGE] " followed by 41 '=' characters.
  const std::string rule = "[STORAGE] " + std::string(41, '=');
  // Stdout gets only part of the log: the banner and the write steps, but not the data folder or
  // decoding lines.
  EXPECT_EQ(printed_lines(printed),
            (std::vector<std::string>{
                rule, "[STORAGE] 🖼️  save_thumbnail_file CALLED/INVOKED",
                "[STORAGE] filename: video-1.jpg", "[STORAGE] data length: 4 characters", rule,
                "[STORAGE] Attempting to write thumbnail file to: " + path,
                "[STORAGE] Trying to save thumbnail file...",
                "[STORAGE] ✅ Thumbnail file save operation completed successfully"}));

  const std::string expected_log[] = {
      rule,
      "[STORAGE] 🖼️  save_thumbnail_file CALLED/INVOKED",
      "[STORAGE] filename: video-1.jpg",
      "[STORAGE] data length: 4 characters",
      "[STORAGE] Attempting to get app data directory...",
      "[STORAGE] ✅ App data directory: " + fw::log::quoted(data_dir()),
      "[STORAGE] Saving thumbnail: video-1.jpg (base64 length: 4)",
      "[STORAGE] Decoded thumbnail size: 3 bytes",
      "[STORAGE] Attempting to write thumbnail file to: " + path,
      "[STORAGE] Trying to save thumbnail file...",
      "[STORAGE] ✅ Thumbnail file save operation completed successfully",
      "[STORAGE] ✅ Saved thumbnail file: video-1.jpg (3 bytes) at " + path,
  };
  const std::string text = since.text();
  std::size_t at = 0;
  // Each line must be found at or after the position of the previous one, so the lines must appear
  // in this order.
  for (const auto& line : expected_log) {
    const std::size_t found = text.find("[quorbis_lib::storage][INFO] " + line + "\n", at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
    at = found;
  }
}

TEST_F(Thumbnail, BadBase64IsRefusedWithoutWritingAFile) {
  const auto answer = call("save_thumbnail_file", {{"filename", "video-1.jpg"}, {"data", "/9j"}});
  EXPECT_FALSE(answer.ok);
  // Four base64 characters make one group; three characters are refused at offset 3.
  EXPECT_EQ(answer.payload, "Failed to decode thumbnail data: invalid length at 3");
  EXPECT_TRUE(fs::is_empty(thumbnails()));
}

TEST_F(Thumbnail, AWriteFailureNamesTheCauseAndItsKind) {
  // A folder at the thumbnail's path makes the write fail with an "is a directory" error.
  fs::create_directories(thumbnails() / "video-1.jpg");
  testing::internal::CaptureStdout();
  const LogTail since;
  const auto answer = call("save_thumbnail_file", {{"filename", "video-1.jpg"}, {"data", "/9j/"}});
  const std::string printed = testing::internal::GetCapturedStdout();
  const std::string cause = os_text(std::errc::is_a_directory);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "Failed to write thumbnail file: " + cause + " (kind: IsADirectory)");
  for (const std::string& line :
       {"[STORAGE] ❌ Failed to write thumbnail file: " + cause,
        "[STORAGE] ❌ Thumbnail file save operation failed"s, "[STORAGE] Error kind: IsADirectory"s})
    EXPECT_TRUE(since.contains("[quorbis_lib::storage][ERROR] " + line + "\n")) << line;
  const auto lines = printed_lines(printed);
  ASSERT_GE(lines.size(), 2u);
  // The last two printed lines must be the failure and the closing message.
  EXPECT_EQ(lines[lines.size() - 2], "[STORAGE] ❌ Failed to write thumbnail file: " + cause);
  EXPECT_EQ(lines.back(), "[STORAGE] ❌ Thumbnail file save operation failed");
  EXPECT_FALSE(since.contains("✅ Saved thumbnail file"));
}

}  // namespace
