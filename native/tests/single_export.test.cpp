/*
 * Tests the commands that save one take or one archive to a place the user picked, plus the
 * helpers behind them: mp4_destination naming, the fixed FFmpeg argument list, reveal's time limit
 * and GrantedPaths' exact matching. The SingleExport fixture registers a GrantedPaths registry
 * with the app and grants destinations the way a save dialog would; chosen_export grants the
 * ".mp4" form that export_video really writes. Tests then call export_video or copy_file and check
 * the answer, the log and the files in the chosen folder. Real clips are made with ffmpeg and
 * checked with ffprobe, so both must be found on PATH.
 */
#include "export/single_export.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "framework/granted_paths.hpp"
#include "framework/process.hpp"
#include "media_folders.hpp"

namespace {

namespace fs = std::filesystem;
namespace st = quorbis::storage;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// What FFmpeg's probe says of a file's first video stream ("h264"), empty when it cannot tell.
std::string video_codec(const fs::path& file) {
  // With "-select_streams v:0" and "csv=p=0", ffprobe prints only the first video stream's codec
  // name plus a line end, which the loop below strips. A probe that cannot start or that exits
  // with failure gives an empty string, so a check against "h264" fails instead of throwing.
  auto ran = fw::process::run({"ffprobe",
                               {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=codec_name", "-of", "csv=p=0", file.string()}});
  if (!ran || !ran->status.success()) return {};
  std::string codec = ran->out;
  while (!codec.empty() && (codec.back() == '\n' || codec.back() == '\r')) codec.pop_back();
  return codec;
}

// Encodes a one-second 160x120 test pattern at 15 fps from lavfi with the given codec arguments;
// "-y" lets a second call overwrite the clip. A fatal assertion here returns from this helper
// only, but the test is still marked failed.
void make_clip(const fs::path& out, const std::vector<std::string>& codec) {
  fs::create_directories(out.parent_path());
  std::vector<std::string> args = {"-v",    "error", "-f",
                                   "lavfi", "-i",    "testsrc=size=160x120:rate=15:duration=1"};
  args.insert(args.end(), codec.begin(), codec.end());
  args.insert(args.end(), {"-y", out.string()});
  auto ran = fw::process::run({"ffmpeg", args});
  // Shows FFmpeg's stderr when it ran and failed, or the launch error when it could not start.
  ASSERT_TRUE(ran.ok() && ran->status.success()) << (ran ? ran->err : ran.error());
}

class SingleExport : public MediaFolders {
 protected:
  // Registering the shared registry with the app is what makes the commands consult the grants
  // made below; the chosen folder is created now because copy_file does not create missing parents
  // (see CopyFileIntoAMissingFolderFailsAndCreatesNothing).
  SingleExport() : MediaFolders("single-export-test") {
    app.manage(granted);
    fs::create_directories(out_dir());
  }

  // The scratch folder from which copy_file accepts sources; the refusal tests show that paths
  // leaving it, links out of it and the folder itself are all refused.
  fs::path temp() const { return data_dir() / "temp"; }
  // Lies under the app root but outside the data folder, so nothing written by the export can be
  // confused with app data.
  fs::path out_dir() const { return app.root() / "chosen"; }
  // A destination as the save dialog would have returned it.
  std::string chosen(const std::string& name) {
    const std::string path = (out_dir() / name).string();
    granted->grant(path);
    return path;
  }
  // A destination for export_video whose written form (".mp4" made its extension) the save
  // dialog returned.
  std::string chosen_export(const std::string& name) {
    // The command receives the name as given ("out") while the grant covers what it will write
    // ("out.mp4"); granting only the given text makes export_video refuse, as the "plain" case
    // shows.
    const std::string path = (out_dir() / name).string();
    granted->grant(st::mp4_destination(path).string());
    return path;
  }

  // The fixture and the app share this one registry, so grants added after construction are
  // visible to the commands.
  std::shared_ptr<fw::GrantedPaths> granted = std::make_shared<fw::GrantedPaths>();
};

// Only the last extension is replaced: "take.tar.gz" keeps ".tar" and becomes "take.tar.mp4". An
// upper-case ".MP4" is still rewritten to lower case, and a name with no extension gains one.
TEST(Mp4Destination, SetsTheLastExtensionUnlessThePathEndsWithMp4) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/take.mp4", "/a/take.mp4"},
      {"/a/take.webm", "/a/take.mp4"},
      {"/a/take", "/a/take.mp4"},
      {"/a/take.MP4", "/a/take.mp4"},
      {"/a/take.tar.gz", "/a/take.tar.mp4"},
  };
  for (const auto& [given, written] : cases) EXPECT_EQ(st::mp4_destination(given), written);
}

// The exact list: H.264 with the fast preset at CRF 20 and 8000k, a keyframe every 60 frames
// (minimum 60 too), AAC audio at 128k, and "-y" so an existing output is overwritten.
TEST(WebmToMp4Arguments, AreTheFixedEncoderSettings) {
  EXPECT_THAT(st::webm_to_mp4_arguments("/v/in.webm", "/o/out.mp4"),
              ElementsAre("-i", "/v/in.webm", "-c:v", "libx264", "-preset", "fast", "-crf", "20",
                          "-b:v", "8000k", "-g", "60", "-keyint_min", "60", "-c:a", "aac", "-b:a",
                          "128k", "-y", "/o/out.mp4"));
}

// A file manager that never answers holds the call only until the time limit, here zero.
TEST(Reveal, AHelperThatHangsIsStoppedAndTheCallAnswered) {
  // A folder holding only stub gdbus and xdg-open scripts that sleep, so whichever helper reveal
  // starts never returns; the process id keeps parallel runs apart.
  const fs::path bin = fs::temp_directory_path() / ("reveal-test-" + std::to_string(::getpid()));
  fs::create_directories(bin);
  for (const char* name : {"gdbus", "xdg-open"}) {
    std::ofstream(bin / name) << "#!/bin/sh\nexec sleep 1000\n";
    // owner_all includes the execute bit the shell needs to run the stubs.
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  // PATH is restored right after the call, before any assertion can end the test early.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", bin.c_str(), 1);
  // With a zero limit reveal must answer without waiting for the hung helper.
  const auto answer = st::reveal("/home/me/out.zip", std::chrono::milliseconds(0));
  ::setenv("PATH", saved.c_str(), 1);
  fs::remove_all(bin);
  ASSERT_TRUE(answer.ok()) << answer.error();
  // A successful reveal answers with a null payload.
  EXPECT_EQ(*answer, nullptr);
}

// No normalisation happens: "./", "x/..", a trailing slash and a case change all miss, and
// granting "" does not make "" granted.
TEST(GrantedPaths, GrantsExactlyTheTextThatWasChosen) {
  fw::GrantedPaths paths;
  paths.grant("/home/me/out.zip");
  paths.grant("");
  EXPECT_TRUE(paths.is_granted("/home/me/out.zip"));
  for (const char* other :
       {"/home/me/./out.zip", "/home/me/x/../out.zip", "/home/me/out.zip/", "/home/me/out.ZIP", ""})
    EXPECT_FALSE(paths.is_granted(other)) << other;
}

TEST_F(SingleExport, AnMp4TakeIsCopiedByteForByteToTheChosenPathWithItsExtension) {
  // The explicit length 25 keeps the leading NUL and everything after it; built from the literal
  // alone, the string would stop at that NUL.
  const std::string bytes = std::string("\0\x01mp4 bytes as they are\xff", 25);
  write(videos() / "take.mp4", bytes);
  // The existing file must be replaced, and the answer must not create a bare "out" beside it.
  write(out_dir() / "out.mp4", "an older file");
  const auto answer =
      call("export_video", {{"filename", "take.mp4"}, {"destinationPath", chosen_export("out")}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, nullptr);
  EXPECT_EQ(content(out_dir() / "out.mp4"), bytes);
  EXPECT_FALSE(fs::exists(out_dir() / "out"));
  // This log line marks the direct-copy path, which only a lower-case ".mp4" take takes.
  EXPECT_TRUE(log.contains("[STORAGE] ✅ Successfully exported MP4 video (direct copy)\n"));
}

TEST_F(SingleExport, OtherTakesAreConvertedToH264) {
  // An upper-case extension is not taken for MP4: that take is converted too.
  make_clip(videos() / "take.webm", {"-c:v", "libvpx", "-deadline", "realtime"});
  make_clip(videos() / "take.MP4", {"-c:v", "mpeg4"});
  for (const auto& [name, destination] : std::vector<std::pair<std::string, std::string>>{
           {"take.webm", "out.webm"}, {"take.MP4", "upper"}}) {
    SCOPED_TRACE(name);
    const auto answer =
        call("export_video", {{"filename", name}, {"destinationPath", chosen_export(destination)}});
    ASSERT_TRUE(answer.ok) << answer.payload;
    // Derived the same way the command derives it: "out.webm" becomes "out.mp4", "upper" becomes
    // "upper.mp4".
    const fs::path written = st::mp4_destination((out_dir() / destination).string());
    EXPECT_EQ(video_codec(written), "h264");
  }
  EXPECT_TRUE(log.contains("[STORAGE] ✅ Successfully exported WebM video as MP4 (converted)\n"));
}

// A missing ".mp4" fails in the copy with the OS error text; a missing ".webm" fails inside
// FFmpeg, whose message carries the same OS wording.
TEST_F(SingleExport, AMissingTakeAnswersTheCopyOrTheConversionFailure) {
  const auto mp4 =
      call("export_video", {{"filename", "gone.mp4"}, {"destinationPath", chosen_export("a.mp4")}});
  EXPECT_FALSE(mp4.ok);
  EXPECT_EQ(mp4.payload,
            "Failed to copy video file: " + os_text(std::errc::no_such_file_or_directory));
  const auto webm = call("export_video",
                         {{"filename", "gone.webm"}, {"destinationPath", chosen_export("b.mp4")}});
  EXPECT_FALSE(webm.ok);
  EXPECT_THAT(webm.payload.get<std::string>(), StartsWith("FFmpeg conversion failed: "));
  EXPECT_THAT(webm.payload.get<std::string>(), HasSubstr("No such file or directory"));
}

TEST_F(SingleExport, ExportVideoRefusesABadNameOrADestinationNeverChosen) {
  write(videos() / "take.mp4", "bytes");
  write(data_dir() / "secret.mp4", "not a take");
  const std::string never = (out_dir() / "never.mp4").string();
  // A link inside the videos folder that leads to a file outside it, and a FIFO, test the two
  // entry checks that follow name validation.
  fs::create_symlink(data_dir() / "secret.mp4", videos() / "outside.mp4");
  ASSERT_EQ(::mkfifo((videos() / "pipe.mp4").c_str(), 0600), 0);
  // Chosen as it is, but the export would write "plain.mp4", which the user never chose.
  const std::string plain = (out_dir() / "plain").string();
  granted->grant(plain);
  const struct {
    std::string filename;
    std::string destination;
    std::string error;
  } cases[] = {
      {"../secret.mp4", chosen_export("x.mp4"),
       "Invalid file name \"../secret.mp4\": the name holds a path separator"},
      {"..", chosen_export("x.mp4"), "Invalid file name \"..\": the name does not name a file"},
      {"take.mp4", never,
       "Failed to export video: the destination \"" + never + "\" was not chosen in a save dialog"},
      {"outside.mp4", chosen_export("y.mp4"),
       "Failed to export video: the entry leads outside its folder"},
      {"pipe.mp4", chosen_export("z.mp4"),
       "Failed to export video: the entry is not a regular file"},
      {"take.mp4", plain,
       "Failed to export video: the destination \"" + plain +
           ".mp4\" was not chosen in a save dialog"},
  };
  for (const auto& c : cases) {
    const auto answer =
        call("export_video", {{"filename", c.filename}, {"destinationPath", c.destination}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, c.error);
  }
  // Every case is refused before anything is written into the chosen folder.
  EXPECT_TRUE(fs::is_empty(out_dir()));
}

// The place the user chose may be swapped for a link (to a file of theirs, or to where nothing is
// yet) between the choice and the write. Every write goes to a new file beside it that is renamed
// over it, which replaces the link itself and writes nothing where it leads.
TEST_F(SingleExport, ALinkPutInTheDestinationsPlaceIsReplacedNotWrittenThrough) {
  write(temp() / "mar-07-2026.zip", "archive bytes");
  write(videos() / "take.mp4", "mp4 bytes");
  make_clip(videos() / "take.webm", {"-c:v", "libvpx", "-deadline", "realtime"});
  const fs::path victim = app.root() / "victim.txt";
  write(victim, "keep me");
  const fs::path nowhere = app.root() / "created-elsewhere";
  struct Case {
    std::string what;
    std::string command;
    std::string destination;  // in the chosen folder
    fs::path link_to;
    fw::Json args;
  };
  const std::vector<Case> cases = {
      {"copy over a link to a file",
       "copy_file",
       "a.zip",
       victim,
       {{"sourcePath", (temp() / "mar-07-2026.zip").string()}}},
      {"copy over a link to nothing",
       "copy_file",
       "b.zip",
       nowhere,
       {{"sourcePath", (temp() / "mar-07-2026.zip").string()}}},
      {"an MP4 take copied", "export_video", "c.mp4", victim, {{"filename", "take.mp4"}}},
      {"a WebM take converted", "export_video", "d.mp4", victim, {{"filename", "take.webm"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fw::Json args = c.args;
    // chosen grants the text as given; "c.mp4" and "d.mp4" already end in ".mp4", so
    // mp4_destination leaves them unchanged and the grant also covers export_video.
    args["destinationPath"] = chosen(c.destination);
    const fs::path destination = out_dir() / c.destination;
    // The link is put in place after the grant, as if swapped in between the dialog and the write.
    fs::create_symlink(c.link_to, destination);
    const auto answer = call(c.command, args);
    ASSERT_TRUE(answer.ok) << answer.payload;
    // The rename replaced the link itself, so a regular file now sits at the destination.
    EXPECT_FALSE(fs::is_symlink(destination));
    // The converted take cannot be compared byte for byte, so only its codec is checked.
    if (c.destination == "d.mp4") {
      EXPECT_EQ(video_codec(destination), "h264");
    } else {
      EXPECT_EQ(content(destination), c.command == "copy_file" ? "archive bytes" : "mp4 bytes");
    }
  }
  // Neither link target was touched: the victim keeps its text and the dangling target was never
  // created.
  EXPECT_EQ(content(victim), "keep me");
  EXPECT_FALSE(fs::exists(nowhere));
  // Nothing but the written files is left beside them.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(out_dir()))
    left.push_back(entry.path().filename().string());
  // No temporary file made beside a destination is left behind.
  EXPECT_THAT(left, testing::UnorderedElementsAre("a.zip", "b.zip", "c.mp4", "d.mp4"));
}

// A conversion that fails leaves an existing file at the destination as it was, and nothing else.
TEST_F(SingleExport, AFailedConversionLeavesTheDestinationAsItWas) {
  // Content that FFmpeg cannot decode, so the conversion fails after starting.
  write(videos() / "broken.webm", "this is no video at all");
  write(out_dir() / "out.mp4", "an earlier export");
  const auto answer = call(
      "export_video", {{"filename", "broken.webm"}, {"destinationPath", chosen_export("out")}});
  ASSERT_FALSE(answer.ok);
  EXPECT_THAT(answer.payload.get<std::string>(), StartsWith("FFmpeg conversion failed: "));
  EXPECT_EQ(content(out_dir() / "out.mp4"), "an earlier export");
  // Exactly one entry: the old export, with no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_dir()), fs::directory_iterator()), 1);
}

TEST(ConvertWebmToMp4, WithoutAnyFfmpegAnswersNotFoundAndWritesNothing) {
  const fs::path out = fs::temp_directory_path() / "convert-without-ffmpeg.mp4";
  // search_name is set to a name no program has, so the converter finds no FFmpeg to run.
  quorbis::media::FfmpegLocations nowhere;
  nowhere.search_name = "quorbis-test-no-such-ffmpeg";
  const auto converted = st::convert_webm_to_mp4("/nonexistent/in.webm", out, nowhere);
  ASSERT_FALSE(converted.ok());
  // The error is the kExportFfmpegNotFound constant itself, and the output file is never created.
  EXPECT_EQ(converted.error(), st::kExportFfmpegNotFound);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(SingleExport, CopyFileCopiesAnArchiveOfTheScratchFolderToTheChosenPath) {
  write(temp() / "mar-07-2026.zip", "archive bytes");
  // The source is made 0600 so the check below shows its mode carried to the copy.
  fs::permissions(temp() / "mar-07-2026.zip", fs::perms::owner_read | fs::perms::owner_write);
  // The old content is longer than the new, so an exact match proves the file was replaced and not
  // just written over from the start.
  write(out_dir() / "mine.zip", "older and longer content");
  const std::string source = (temp() / "mar-07-2026.zip").string();
  const std::string destination = chosen("mine.zip");
  const auto answer = call("copy_file", {{"sourcePath", source}, {"destinationPath", destination}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, nullptr);
  EXPECT_EQ(content(out_dir() / "mine.zip"), "archive bytes");
  EXPECT_EQ(fs::status(out_dir() / "mine.zip").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(log.contains("[STORAGE] Copied file from " + source + " to " + destination + "\n"));
}

TEST_F(SingleExport, CopyFileRefusesSourcesOutsideTheScratchFolderAndUnchosenDestinations) {
  write(temp() / "mar-07-2026.zip", "archive");
  write(videos() / "take.webm", "a take");
  write(data_dir() / "settings.json", "{}");
  // A link inside the scratch folder leading out of it, one of the four source refusals below.
  fs::create_symlink(data_dir() / "settings.json", temp() / "link.zip");
  const std::string scratch = fw::log::quoted(temp());
  // Builds the expected refusal with the same quoting the command uses for both paths.
  const auto outside = [&](const fs::path& source) {
    return "Failed to copy file: the source " + fw::log::quoted(source) +
           " is not a file of the export folder " + scratch;
  };
  const std::string good = (temp() / "mar-07-2026.zip").string();
  const std::string never = (out_dir() / "never.zip").string();
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {(videos() / "take.webm").string(), chosen("a.zip"), outside(videos() / "take.webm")},
      {(temp() / ".." / "settings.json").string(), chosen("b.zip"),
       outside(temp() / ".." / "settings.json")},
      {(temp() / "link.zip").string(), chosen("c.zip"), outside(temp() / "link.zip")},
      {temp().string(), chosen("d.zip"), outside(temp())},
      {good, never,
       "Failed to copy file: the destination \"" + never + "\" was not chosen in a save dialog"},
  };
  for (const auto& [source, destination, error] : cases) {
    SCOPED_TRACE(source);
    const auto answer =
        call("copy_file", {{"sourcePath", source}, {"destinationPath", destination}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, error);
  }
  // Every case is refused before anything reaches the chosen folder.
  EXPECT_TRUE(fs::is_empty(out_dir()));
}

TEST_F(SingleExport, CopyFileIntoAMissingFolderFailsAndCreatesNothing) {
  write(temp() / "mar-07-2026.zip", "archive");
  // The grant exists, so the failure comes only from the missing parent folders.
  const std::string destination = chosen("missing/folder/out.zip");
  const auto answer = call("copy_file", {{"sourcePath", (temp() / "mar-07-2026.zip").string()},
                                         {"destinationPath", destination}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload,
            "Failed to copy file: " + os_text(std::errc::no_such_file_or_directory));
  // The command does not create the missing parent folders.
  EXPECT_FALSE(fs::exists(out_dir() / "missing"));
}

// The new file is made beside the destination under a longer name; a destination whose own name
// is already as long as a name can be (255 bytes) must still be written.
TEST_F(SingleExport, ADestinationWithTheLongestNameIsWritten) {
  std::string longest;
  // Each character is 3 bytes in UTF-8, so 83 of them make 249 bytes; the 6-byte suffix brings
  // each name to 255, checked below.
  for (int i = 0; i < 83; ++i) longest += "\u6df1";  // 249 bytes
  write(temp() / "mar-07-2026.zip", "archive bytes");
  write(videos() / "take.mp4", "mp4 bytes");
  make_clip(videos() / "take.webm", {"-c:v", "libvpx", "-deadline", "realtime"});
  const std::vector<std::tuple<std::string, fw::Json, std::string>> cases = {
      {"copy_file",
       fw::Json{{"sourcePath", (temp() / "mar-07-2026.zip").string()},
                {"destinationPath", chosen(longest + "ab.zip")}},
       longest + "ab.zip"},
      {"export_video",
       fw::Json{{"filename", "take.mp4"}, {"destinationPath", chosen_export(longest + "cd.mp4")}},
       longest + "cd.mp4"},
      {"export_video",
       fw::Json{{"filename", "take.webm"}, {"destinationPath", chosen_export(longest + "ef.mp4")}},
       longest + "ef.mp4"},
  };
  for (const auto& [command, args, written] : cases) {
    // Only the ASCII suffix is shown, which tells the three cases apart.
    SCOPED_TRACE(written.substr(written.size() - 6));
    ASSERT_EQ(written.size(), 255u);
    const auto answer = call(command, args);
    EXPECT_TRUE(answer.ok) << answer.payload;
    EXPECT_TRUE(fs::is_regular_file(out_dir() / written));
  }
  EXPECT_EQ(content(out_dir() / (longest + "ab.zip")), "archive bytes");
  EXPECT_EQ(content(out_dir() / (longest + "cd.mp4")), "mp4 bytes");
  EXPECT_EQ(video_codec(out_dir() / (longest + "ef.mp4")), "h264");
  // Nothing else is left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_dir()), fs::directory_iterator()), 3);
}

TEST(CopyFile, WithoutARegistryNoDestinationIsGranted) {
  // A handle on which no registry was ever managed, so no destination can be granted.
  FakeAppHandle bare("single-export-bare");
  // A real archive in this handle's scratch folder, so the refusal can only come from the
  // destination.
  const fs::path archive = bare.root() / "com.quorbis.test" / "temp" / "a.zip";
  fs::create_directories(archive.parent_path());
  std::ofstream(archive) << "archive";
  const auto answer = call_command(
      bare, "copy_file",
      {{"sourcePath", archive.string()}, {"destinationPath", (bare.root() / "out.zip").string()}});
  EXPECT_FALSE(answer.ok);
  EXPECT_THAT(answer.payload.get<std::string>(), HasSubstr("was not chosen in a save dialog"));
  // Nothing is written to the refused destination.
  EXPECT_FALSE(fs::exists(bare.root() / "out.zip"));
}

}  // namespace
