/*
 * Tests the storage commands that read, locate, save and delete video and thumbnail files, driving
 * them through the call helper of the MediaFolders fixture. Each call answers an ok flag and a
 * JSON payload holding the result or the error text. The tests pin the exact messages, the base64
 * answers, which names a video delete removes besides the given one, the file-name guard that
 * refuses a bad name before any folder is created, and the refusal to read or write through links
 * leaving a media folder or to open anything but a regular file.
 */
#include "storage/library_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "media_folders.hpp"
#include "storage/base64.hpp"
#include "storage/file_name_guard.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Gives MediaFolders its own name and inherits its helpers: call, write, content, the folder
// paths, os_text, log and LogTail.
class LibraryFiles : public MediaFolders {
 protected:
  LibraryFiles() : MediaFolders("library-files-test") {}
};

TEST_F(LibraryFiles, ReadCommandsAnswerTheWholeFileAsBase64) {
  // The s suffix keeps the leading NUL byte; a plain literal would end the content at it.
  write(videos() / "take", "\x00\xff raw"s);
  write(videos() / "take.mp4", "normalised");
  write(thumbnails() / "video-1.jpg", "\xff\xd8\xff\xe0"s);

  // A video is read under exactly the name given: no ".mp4" is added.
  const auto video = call("get_video_file", {{"filename", "take"}});
  ASSERT_TRUE(video.ok) << video.payload;
  // The whole file, leading zero byte included, comes back as base64, and take.mp4 beside it is
  // not what gets read.
  EXPECT_EQ(video.payload, "AP8gcmF3");
  const auto thumbnail = call("get_thumbnail_file", {{"filename", "video-1.jpg"}});
  ASSERT_TRUE(thumbnail.ok) << thumbnail.payload;
  EXPECT_EQ(thumbnail.payload, "/9j/4A==");

  write(videos() / "empty.webm", "");
  // An empty file answers an empty string, not an error.
  EXPECT_EQ(call("get_video_file", {{"filename", "empty.webm"}}).payload, "");
}

TEST_F(LibraryFiles, ReadingAMissingFileGivesTheCommandsTextAndTheCause) {
  const auto video = call("get_video_file", {{"filename", "gone.webm"}});
  EXPECT_FALSE(video.ok);
  // The error joins the command's fixed prefix with the operating system's text for the cause.
  EXPECT_EQ(video.payload,
            "Failed to read video file: " + os_text(std::errc::no_such_file_or_directory));
  const auto thumbnail = call("get_thumbnail_file", {{"filename", "gone.jpg"}});
  EXPECT_FALSE(thumbnail.ok);
  EXPECT_EQ(thumbnail.payload,
            "Failed to read thumbnail file: " + os_text(std::errc::no_such_file_or_directory));
}

TEST_F(LibraryFiles, PathCommandsAnswerTheAbsolutePathOfAnExistingEntryOnly) {
  write(videos() / "take.webm", "v");
  write(thumbnails() / "video-1.jpg", "t");
  const auto video = call("get_video_path", {{"filename", "take.webm"}});
  ASSERT_TRUE(video.ok) << video.payload;
  EXPECT_EQ(video.payload, (videos() / "take.webm").string());
  EXPECT_TRUE(fs::path(video.payload.get<std::string>()).is_absolute());
  EXPECT_EQ(call("get_thumbnail_path", {{"filename", "video-1.jpg"}}).payload,
            (thumbnails() / "video-1.jpg").string());

  // An upload still in progress has no final file yet.
  write(videos() / "busy.webm.partial", "p");
  // busy.webm fails although busy.webm.partial exists, so only the final name counts as present.
  const auto busy = call("get_video_path", {{"filename", "busy.webm"}});
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.payload, "Video file not found");
  const auto thumbnail = call("get_thumbnail_path", {{"filename", "none.jpg"}});
  EXPECT_FALSE(thumbnail.ok);
  EXPECT_EQ(thumbnail.payload, "Thumbnail file not found");
}

TEST_F(LibraryFiles, PathBytesThatAreNotUtf8BecomeReplacementCharacters) {
  const fs::path odd_home = app.root() / "home-\xff";
  ::setenv("XDG_DATA_HOME", odd_home.c_str(), 1);
  // The file lies only under the new XDG_DATA_HOME, so the command finds it only by resolving the
  // data folder from the environment at call time, not from the handle's stored folders.
  write(odd_home / "com.quorbis.test" / "videos" / "take.webm", "v");
  const auto answer = call("get_video_path", {{"filename", "take.webm"}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  // The lone byte 0xFF is not valid UTF-8 and is answered as U+FFFD, whose UTF-8 form is the three
  // bytes in the expected path.
  EXPECT_EQ(
      answer.payload,
      (app.root() / "home-\xef\xbf\xbd" / "com.quorbis.test" / "videos" / "take.webm").string());
}

TEST_F(LibraryFiles, DeletingAVideoRemovesTheNormalisedNameAndItsUnfinishedUpload) {
  const struct {
    const char* given;
    std::vector<std::string> present;
    std::vector<std::string> removed;  // of `present`; the rest must stay
  } cases[] = {
      {"take", {"take", "take.mp4", "take.mp4.partial"}, {"take.mp4", "take.mp4.partial"}},
      {"take.MP4", {"take.MP4", "take.MP4.mp4"}, {"take.MP4.mp4"}},
      {"take.webm", {"take.webm.partial", "take.webm.mp4"}, {"take.webm.partial"}},
      {"take.mp4", {"take.mp4"}, {"take.mp4"}},
      {"nothing-here", {}, {}},
  };
  // Each row starts from an empty videos folder. "take" gains .mp4, so take.mp4 and
  // take.mp4.partial go while take stays; "take.MP4" is not taken as ending in .mp4, so
  // take.MP4.mp4 goes and take.MP4 stays; "take.webm" is kept as given, so its .partial goes and
  // take.webm.mp4 stays; "take.mp4" is used unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    fs::remove_all(videos());
    for (const auto& name : c.present) write(videos() / name, "bytes");
    // since is created before the call, so its check below concerns the line this row's delete
    // writes rather than one left by an earlier row.
    const LogTail since;
    const auto answer = call("delete_video_file", {{"filename", c.given}});
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_TRUE(answer.payload.is_null());
    for (const auto& name : c.present) {
      const bool removed = std::find(c.removed.begin(), c.removed.end(), name) != c.removed.end();
      EXPECT_EQ(fs::exists(videos() / name), !removed) << name;
    }
    // Logged under the name as given, also when there was nothing to remove.
    EXPECT_TRUE(since.contains("[quorbis_lib::storage][INFO] [STORAGE] Deleted video file: "s +
                               c.given + "\n"));
    // Deleting again still succeeds, so a file that is already gone is not an error.
    EXPECT_TRUE(call("delete_video_file", {{"filename", c.given}}).ok) << "a second delete";
  }
}

TEST_F(LibraryFiles, AFailedRemovalStopsTheDeleteAndNamesTheFileThatStayed) {
  // A folder in place of the file cannot be unlinked.
  fs::create_directories(videos() / "take.mp4" / "inside");
  write(videos() / "take.mp4.partial", "p");
  auto answer = call("delete_video_file", {{"filename", "take"}});
  EXPECT_FALSE(answer.ok);
  // The final file is removed first; when that fails, the answer names it and the partial file is
  // not attempted.
  EXPECT_EQ(answer.payload, "Failed to delete video file: " + os_text(std::errc::is_a_directory));
  EXPECT_TRUE(fs::exists(videos() / "take.mp4.partial")) << "the unfinished file is left alone";

  fs::remove_all(videos());
  write(videos() / "take.mp4", "v");
  fs::create_directories(videos() / "take.mp4.partial" / "inside");
  answer = call("delete_video_file", {{"filename", "take"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload,
            "Failed to delete partial video file: " + os_text(std::errc::is_a_directory));
  // Here the final file is already gone when removing the partial fails, and the delete does not
  // restore it.
  EXPECT_FALSE(fs::exists(videos() / "take.mp4"));

  fs::create_directories(thumbnails() / "video-1.jpg" / "inside");
  answer = call("delete_thumbnail_file", {{"filename", "video-1.jpg"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload,
            "Failed to delete thumbnail file: " + os_text(std::errc::is_a_directory));
}

TEST_F(LibraryFiles, DeletingAThumbnailTakesTheNameUnchanged) {
  write(thumbnails() / "video-1", "t");
  write(thumbnails() / "video-1.mp4", "t");
  const auto answer = call("delete_thumbnail_file", {{"filename", "video-1"}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_TRUE(answer.payload.is_null());
  EXPECT_FALSE(fs::exists(thumbnails() / "video-1"));
  EXPECT_TRUE(fs::exists(thumbnails() / "video-1.mp4"));
  EXPECT_TRUE(log.contains("[INFO] [STORAGE] Deleted thumbnail file: video-1\n"));

  const LogTail since;
  EXPECT_TRUE(call("delete_thumbnail_file", {{"filename", "video-1"}}).ok);
  EXPECT_TRUE(since.contains("[INFO] [STORAGE] Deleted thumbnail file: video-1\n"));
}

// Every file command, with arguments that would succeed for a plain name.
const struct FileCommand {
  const char* name;
  // Arguments each command needs besides filename; the tests add filename themselves.
  fw::Json extra;
} kFileCommands[] = {
    {"get_video_file", fw::Json::object()},
    {"get_thumbnail_file", fw::Json::object()},
    {"get_video_path", fw::Json::object()},
    {"get_thumbnail_path", fw::Json::object()},
    {"delete_video_file", fw::Json::object()},
    {"delete_thumbnail_file", fw::Json::object()},
    {"save_video_file", {{"data", "AAAA"}, {"chunkIndex", 0}, {"totalChunks", 1}}},
    {"save_thumbnail_file", {{"data", "AAAA"}}},
};

TEST_F(LibraryFiles, EveryFileCommandRefusesANameThatLeavesItsFolderAndTouchesNothing) {
  // Files a name escaping the media folders would reach: beside them, and above the data folder.
  const std::vector<fs::path> bait = {data_dir() / "secret", data_dir() / "secret.mp4",
                                      data_dir() / "secret.mp4.partial", app.root() / "secret"};
  const struct {
    std::string name;
    std::string error;
  } cases[] = {
      {"", R"(Invalid file name "": the name is empty)"},
      {".", R"(Invalid file name ".": the name does not name a file)"},
      {"..", R"(Invalid file name "..": the name does not name a file)"},
      {"../secret", R"(Invalid file name "../secret": the name holds a path separator)"},
      {"../secret.mp4", R"(Invalid file name "../secret.mp4": the name holds a path separator)"},
      {"../../secret", R"(Invalid file name "../../secret": the name holds a path separator)"},
      {"videos/take.webm",
       R"(Invalid file name "videos/take.webm": the name holds a path separator)"},
      {"/tmp/secret", R"(Invalid file name "/tmp/secret": the name holds a path separator)"},
      {"take/", R"(Invalid file name "take/": the name holds a path separator)"},
      {"..\\secret", R"(Invalid file name "..\\secret": the name holds a path separator)"},
      {"secret\0.mp4"s,
       R"(Invalid file name "secret\u{0}.mp4": the name holds a control character)"},
      {"take\n[ERROR] forged",
       R"(Invalid file name "take\n[ERROR] forged": the name holds a control character)"},
  };
  for (const auto& c : cases) {
    // The data folder is wiped and the bait rewritten for each name, so a folder or file left by
    // one name cannot affect the next.
    fs::remove_all(data_dir());
    for (const auto& path : bait) write(path, "keep");
    for (const auto& command : kFileCommands) {
      SCOPED_TRACE(command.name + (" with \"" + c.name + "\""));
      fw::Json args = command.extra;
      args["filename"] = c.name;
      // Every command, the saves included, must give the same guard message for the same bad name.
      const auto answer = call(command.name, args);
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.payload, c.error);
      for (const auto& path : bait) EXPECT_EQ(content(path), "keep") << path;
      // Refused before the folders are looked up, so not even they are created.
      EXPECT_FALSE(fs::exists(videos()));
      EXPECT_FALSE(fs::exists(thumbnails()));
    }
  }
}

// What another program may leave in the media folders: a FIFO (whose reading would never end),
// a folder, and links that lead out of the folder or stay inside it.
TEST_F(LibraryFiles, FileCommandsOpenOnlyRegularFilesInsideTheirFolder) {
  const fs::path outside = app.root() / "private.txt";
  write(outside, "not the app's");
  write(videos() / "take.webm", "video bytes");
  write(thumbnails() / "t.jpg", "jpeg bytes");
  // mkfifo creates a named pipe with mode 0600; the read must refuse it as not regular rather than
  // open it.
  ASSERT_EQ(::mkfifo((videos() / "pipe.webm").c_str(), 0600), 0);
  fs::create_directories(videos() / "folder.webm");
  fs::create_symlink(outside, videos() / "out.webm");
  fs::create_symlink(outside, thumbnails() / "out.jpg");
  // A relative link resolving to take.webm stays inside the folder, so reading through it
  // succeeds.
  fs::create_symlink("take.webm", videos() / "alias.webm");
  const std::string not_regular = "the entry is not a regular file";
  const std::string leaves = "the entry leads outside its folder";
  const struct {
    const char* command;
    const char* name;
    std::string answer;  // the error, or the base64 of the content read
  } reads[] = {
      {"get_video_file", "pipe.webm", "Failed to read video file: " + not_regular},
      {"get_video_file", "folder.webm",
       "Failed to read video file: " + os_text(std::errc::is_a_directory)},
      {"get_video_file", "out.webm", "Failed to read video file: " + leaves},
      {"get_thumbnail_file", "out.jpg", "Failed to read thumbnail file: " + leaves},
      {"get_video_file", "alias.webm", quorbis::storage::base64_encode("video bytes")},
  };
  for (const auto& c : reads) {
    const auto answer = call(c.command, {{"filename", c.name}});
    EXPECT_EQ(answer.payload, c.answer) << c.command << " " << c.name;
  }

  const auto thumbnail =
      call("save_thumbnail_file",
           {{"filename", "out.jpg"}, {"data", quorbis::storage::base64_encode("x")}});
  EXPECT_FALSE(thumbnail.ok);
  EXPECT_EQ(thumbnail.payload, "Failed to write thumbnail file: " + leaves);
  // A first chunk writes a fresh partial file rather than opening out.webm, so the link under that
  // name is never followed.
  const auto chunk = call("save_video_file", {{"filename", "out.webm"},
                                              {"data", quorbis::storage::base64_encode("x")},
                                              {"chunkIndex", 0},
                                              {"totalChunks", 2}});
  EXPECT_TRUE(chunk.ok) << "a fresh partial file, not the link: " << chunk.payload;
  // A later chunk appends to an existing partial file, so a link placed at the partial's name must
  // be refused.
  fs::create_symlink(outside, videos() / "other.webm.partial");
  const auto append = call("save_video_file", {{"filename", "other.webm"},
                                               {"data", quorbis::storage::base64_encode("x")},
                                               {"chunkIndex", 1},
                                               {"totalChunks", 2}});
  EXPECT_EQ(append.payload, "Failed to open partial video file for append: " + leaves);
  // None of the calls above changed the file outside the media folders.
  EXPECT_EQ(content(outside), "not the app's");
}

// A data folder moved to another disk and linked back keeps working.
TEST_F(LibraryFiles, ADataFolderThatIsALinkKeepsWorking) {
  const fs::path elsewhere = app.root() / "other-disk";
  fs::create_directories(elsewhere / "videos");
  write(elsewhere / "videos" / "take.webm", "bytes");
  // The data folder itself becomes a directory link to another location; links above the media
  // folders are followed, unlike links inside them.
  fs::create_directory_symlink(elsewhere, data_dir());
  const auto answer = call("get_video_file", {{"filename", "take.webm"}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, quorbis::storage::base64_encode("bytes"));
  EXPECT_TRUE(call("save_thumbnail_file",
                   {{"filename", "t.jpg"}, {"data", quorbis::storage::base64_encode("x")}})
                  .ok);
  // The save landed in the link's target, where the thumbnails folder was created.
  EXPECT_EQ(content(elsewhere / "thumbnails" / "t.jpg"), "x");
}

TEST(FileNameGuard, NamesThatOnlyLookOddArePlainNames) {
  // Leading dots, a ".." inside a longer name, "..." and non-ASCII UTF-8 are not refused; only the
  // exact names "." and ".." are, as the guard test above shows.
  for (const char* name : {"..mp4", ".hidden", "a..b", "...", "take 1 (copy).webm",
                           "squat-2025-01-01-10-00-00-Wednesday.webm", "\xc3\xa9t\xc3\xa9.mp4"})
    EXPECT_TRUE(quorbis::storage::check_file_name(name).ok()) << name;
}

TEST_F(LibraryFiles, AMediaFolderThatCannotBeCreatedFailsEveryCommandOfThatFolder) {
  // A regular file at each media folder's path makes creating that folder fail.
  write(videos(), "a file in the way");
  write(thumbnails(), "a file in the way");
  const std::string not_a_folder = std::make_error_code(std::errc::not_a_directory).message();
  for (const auto& command : kFileCommands) {
    SCOPED_TRACE(command.name);
    fw::Json args = command.extra;
    args["filename"] = "take.webm";
    const auto answer = call(command.name, args);
    EXPECT_FALSE(answer.ok);
    // A command whose name contains "video" uses the videos folder, and every other command uses
    // the thumbnails folder, which selects the expected message.
    const bool video = std::string_view(command.name).find("video") != std::string_view::npos;
    EXPECT_EQ(answer.payload, (video ? "Failed to create videos directory: "
                                     : "Failed to create thumbnails directory: ") +
                                  not_a_folder);
  }
}

}  // namespace
