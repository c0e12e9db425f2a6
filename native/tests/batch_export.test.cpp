#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command_call.hpp"
#include "export/batch_export_command.hpp"
#include "export/export_archive.hpp"
#include "export/export_lock.hpp"
#include "export/export_request.hpp"
#include "fake_app_handle.hpp"
#include "framework/process.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace bx = quorbis::batch_export;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// 2026-03-07 10:15:00 and 10:20:05 UTC.
constexpr std::int64_t kFirstStart = 1772878500000;
constexpr std::int64_t kSecondStart = 1772878805000;

fw::process::Output run_ok(const std::string& program, std::vector<std::string> args) {
  auto ran = fw::process::run({program, std::move(args)});
  EXPECT_TRUE(ran.ok()) << program << ": " << ran.error();
  if (!ran) return {};
  EXPECT_TRUE(ran->status.success()) << program << ": " << ran->err;
  return std::move(ran).value();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Small takes made once for the whole suite with FFmpeg's own test sources.
class Clips {
 public:
  Clips() : dir_(fs::temp_directory_path() / ("batch-export-clips-" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    make("small.mp4", "testsrc=size=320x240:rate=30:duration=1",
         {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "libx264", "-preset",
          "ultrafast", "-c:a", "aac", "-b:a", "64k"});
    make("small.webm", "testsrc2=size=320x240:rate=30:duration=1",
         {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8"});
    make("hd720.mp4", "testsrc=size=1280x720:rate=30:duration=1",
         {"-c:v", "libx264", "-preset", "ultrafast"});
    std::ofstream(dir_ / "broken.webm", std::ios::binary) << "this is no video at all";
  }
  ~Clips() { fs::remove_all(dir_); }
  fs::path operator[](const std::string& name) const { return dir_ / name; }

 private:
  void make(const std::string& name, const std::string& source, std::vector<std::string> codec) {
    std::vector<std::string> args = {"-v", "error", "-f", "lavfi", "-i", source};
    args.insert(args.end(), codec.begin(), codec.end());
    args.insert(args.end(), {"-y", (dir_ / name).string()});
    run_ok("ffmpeg", std::move(args));
  }
  fs::path dir_;
};

// The fake handle, recording every event it is asked to send; `on_event` runs on the sending
// thread before the event is recorded.
class RecordingApp : public FakeAppHandle {
 public:
  explicit RecordingApp(const std::string& name) : FakeAppHandle(name) {}

  void emit(const std::string& event, fw::Json payload) override {
    if (on_event) on_event(event, payload);
    std::lock_guard lock(mutex_);
    events_.push_back(event + " " + payload.dump());
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  std::function<void(const std::string&, const fw::Json&)> on_event;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

std::string progress(const std::string& status, int index, int total, const std::string& take,
                     const std::string& overall, const std::string& error = "null",
                     const std::string& zip = "null") {
  return "export-progress {\"status\":\"" + status +
         "\",\"current_video_index\":" + std::to_string(index) +
         ",\"total_videos\":" + std::to_string(total) + ",\"current_video_progress\":" + take +
         ",\"overall_progress\":" + overall + ",\"error_message\":" + error +
         ",\"zip_path\":" + zip + "}";
}

// The throttled reports during a conversion depend on the machine's speed; the rest is fixed.
std::vector<std::string> without_running_reports(const std::vector<std::string>& events) {
  std::vector<std::string> kept;
  for (const auto& event : events) {
    const bool running = event.find("\"processing\"") != std::string::npos &&
                         event.find("\"current_video_index\":0,") == std::string::npos &&
                         event.find("\"current_video_progress\":100.0") == std::string::npos;
    if (!running) kept.push_back(event);
  }
  return kept;
}

class BatchExport : public testing::Test {
 protected:
  BatchExport() : app("batch-export-test") {}

  static void SetUpTestSuite() { clips = new Clips(); }
  static void TearDownTestSuite() {
    delete clips;
    clips = nullptr;
  }

  fs::path data_dir() const { return app.root() / "com.quorbis.test"; }
  fs::path videos() const { return data_dir() / "videos"; }
  fs::path temp() const { return data_dir() / "temp"; }

  void add_take(const std::string& clip, const std::string& as) {
    fs::create_directories(videos());
    fs::copy_file((*clips)[clip], videos() / as, fs::copy_options::overwrite_existing);
  }
  static fw::Json take(const std::string& filename, const std::string& exercise, std::int64_t start,
                       double trim_end = 1.0, fw::Json comment = nullptr) {
    return fw::Json{{"id", "video-" + std::to_string(start)},
                    {"filename", filename},
                    {"exercise_name", exercise},
                    {"trim_start", 0},
                    {"trim_end", trim_end},
                    {"timestamp", start},
                    {"comment", std::move(comment)}};
  }
  CommandAnswer export_takes(fw::Json videos, const std::string& notes = "# Notes\n") {
    return call_command(app, "start_batch_export",
                        {{"videos", std::move(videos)}, {"markdownContent", notes}});
  }
  std::vector<std::string> temp_entries() const {
    std::vector<std::string> names;
    if (fs::exists(temp()))
      for (const auto& entry : fs::directory_iterator(temp()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // One entry of the archive, written out to a file of its own (named by a hash, since an entry's
  // name may already be as long as a name can be).
  fs::path extract(const fs::path& archive, const std::string& entry) const {
    const fs::path out =
        app.root() / ("extracted-" + std::to_string(std::hash<std::string>{}(entry)));
    std::ofstream(out, std::ios::binary) << run_ok("unzip", {"-p", archive.string(), entry}).out;
    return out;
  }

  static Clips* clips;
  RecordingApp app;
};

Clips* BatchExport::clips = nullptr;

TEST_F(BatchExport, PacksTheConvertedTakesAndTheNotesIntoTheDaysArchive) {
  fs::create_directories(data_dir());
  std::ofstream(data_dir() / "settings.json") << R"({"videoQuality":"high","frameRate":30})";
  add_take("small.webm", "a.webm");
  add_take("small.mp4", "b.mp4");
  const std::string notes = "# Session\n\n- squat: fine\n- lunge: slower\n";
  const std::string day_before = bx::archive_file_name(std::chrono::system_clock::now());

  // The second take comes in the array form of the record, trimmed to half a second.
  fw::Json second =
      fw::Json::array({"video-2", "b.mp4", "Lunge (Left)", 0.25, 0.75, kSecondStart, nullptr});
  const auto answer =
      export_takes({take("a.webm", "Squat", kFirstStart, 1.0, "Knees over toes"), second}, notes);
  ASSERT_TRUE(answer.ok) << answer.payload;

  const std::string day_after = bx::archive_file_name(std::chrono::system_clock::now());
  const fs::path archive = answer.payload.get<std::string>();
  EXPECT_EQ(archive.parent_path(), temp());
  EXPECT_TRUE(archive.filename() == day_before || archive.filename() == day_after) << archive;

  // The outputs and the comment file are gone; only the archive stays.
  EXPECT_THAT(temp_entries(), ElementsAre(archive.filename().string()));

  run_ok("unzip", {"-t", "-q", archive.string()});
  EXPECT_THAT(lines_of(run_ok("unzip", {"-Z1", archive.string()}).out),
              ElementsAre("squat_2026-03-07_101500.mp4", "lunge-left-_2026-03-07_102005.mp4",
                          "exercise-notes.md"));
  EXPECT_EQ(run_ok("unzip", {"-p", archive.string(), "exercise-notes.md"}).out, notes);

  // The quality and keyframe settings reach the encoder, which records its options in the stream.
  const std::string squat = read_file(extract(archive, "squat_2026-03-07_101500.mp4"));
  EXPECT_NE(squat.find(" crf=18.0 "), std::string::npos);
  EXPECT_NE(squat.find(" keyint=30 "), std::string::npos);
  const fs::path lunge = extract(archive, "lunge-left-_2026-03-07_102005.mp4");
  const double seconds =
      std::stod(run_ok("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                   "csv=p=0", lunge.string()})
                    .out);
  EXPECT_NEAR(seconds, 0.5, 0.1);
  // Its AAC sound is copied as it is (64 kbit/s), not encoded anew at 128 kbit/s.
  const auto audio_rate =
      std::stoi(run_ok("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                   "stream=bit_rate", "-of", "csv=p=0", lunge.string()})
                    .out);
  EXPECT_LT(audio_rate, 100000);

  EXPECT_THAT(without_running_reports(app.events()),
              ElementsAre(progress("processing", 0, 2, "0.0", "0.0"),
                          progress("processing", 1, 2, "100.0", "50.0"),
                          progress("processing", 2, 2, "100.0", "100.0"),
                          progress("completed", 2, 2, "100.0", "100.0", "null",
                                   fw::Json(archive.string()).dump())));
}

// Two takes of one exercise started in the same second: both reach the archive, each with its own
// content, under names that differ by a suffix; a name beyond ASCII arrives as it was written.
TEST_F(BatchExport, TakesOfTheSameSecondKeepEntriesOfTheirOwn) {
  add_take("small.mp4", "first.mp4");
  add_take("small.webm", "second.webm");
  const auto answer = export_takes({take("first.mp4", "\u00dcbung 2", kFirstStart, 0.5),
                                    take("second.webm", "\u00dcbung 2", kFirstStart + 600, 1.0)});
  ASSERT_TRUE(answer.ok) << answer.payload;
  const fs::path archive = answer.payload.get<std::string>();
  const std::string first = "\u00fcbung-2_2026-03-07_101500.mp4";
  const std::string second = "\u00fcbung-2_2026-03-07_101500-2.mp4";
  EXPECT_THAT(lines_of(run_ok("unzip", {"-Z1", archive.string()}).out),
              ElementsAre(first, second, "exercise-notes.md"));
  const auto duration = [&](const std::string& entry) {
    return std::stod(run_ok("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                        "csv=p=0", extract(archive, entry).string()})
                         .out);
  };
  EXPECT_NEAR(duration(first), 0.5, 0.1);
  EXPECT_NEAR(duration(second), 1.0, 0.1);
  EXPECT_THAT(temp_entries(), ElementsAre(archive.filename().string()));
}

// An exercise name of 100 Chinese characters is 300 bytes. Its takes, stored under names as long
// as the recorder gives them, are converted with their comments drawn (the comment file beside the
// output in "temp" is written) and packed under entry names that each fit one name.
TEST_F(BatchExport, TakesOfALongExerciseNameAreConvertedAndPackedUnderNamesThatFit) {
  std::string exercise;
  for (int i = 0; i < 50; ++i) exercise += "\u6df1\u8e72";
  std::string stored;
  for (int i = 0; i < 71; ++i) stored += "\u6df1";
  stored += "-2026-03-07-10-15-00-Saturday.mp4";
  ASSERT_LE(stored.size(), 247u);
  add_take("small.mp4", stored);
  add_take("small.webm", "second.webm");
  const auto answer =
      export_takes({take(stored, exercise, kFirstStart, 1.0, "Knees over toes"),
                    take("second.webm", exercise, kFirstStart + 400, 1.0, "Slower")});
  ASSERT_TRUE(answer.ok) << answer.payload;
  const fs::path archive = answer.payload.get<std::string>();
  const auto entries = lines_of(run_ok("unzip", {"-Z1", archive.string()}).out);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_THAT(entries[0], testing::EndsWith("_2026-03-07_101500.mp4"));
  EXPECT_THAT(entries[1], testing::EndsWith("_2026-03-07_101500-2.mp4"));
  EXPECT_EQ(entries[2], "exercise-notes.md");
  for (const auto& entry : {entries[0], entries[1]}) {
    SCOPED_TRACE(entry);
    EXPECT_LE(entry.size(), bx::max_entry_name_bytes());
    EXPECT_EQ(entry.rfind("\u6df1\u8e72\u6df1", 0), 0u);
    // The band below the 320 x 240 picture shows that the comment file could be written.
    EXPECT_EQ(run_ok("ffprobe",
                     {"-v", "error", "-select_streams", "v:0", "-show_entries",
                      "stream=width,height", "-of", "csv=p=0", extract(archive, entry).string()})
                  .out,
              "320,260\n");
  }
  EXPECT_THAT(temp_entries(), ElementsAre(archive.filename().string()));
}

TEST_F(BatchExport, WithoutTakesTheArchiveHoldsOnlyTheNotes) {
  const auto answer = export_takes(fw::Json::array(), "");
  ASSERT_TRUE(answer.ok) << answer.payload;
  const std::string archive = answer.payload.get<std::string>();
  EXPECT_THAT(lines_of(run_ok("unzip", {"-Z1", archive}).out), ElementsAre("exercise-notes.md"));
  EXPECT_THAT(app.events(), ElementsAre(progress("processing", 0, 0, "0.0", "0.0"),
                                        progress("completed", 0, 0, "100.0", "100.0", "null",
                                                 fw::Json(archive).dump())));
}

TEST_F(BatchExport, ABrokenTakeFailsWithFfmpegsComplaintAndKeepsTheEarlierOutput) {
  add_take("small.mp4", "good.mp4");
  add_take("broken.webm", "broken.webm");
  add_take("small.mp4", "never.mp4");
  const auto answer = export_takes({take("good.mp4", "Squat", kFirstStart),
                                    take("broken.webm", "Squat", kSecondStart),
                                    take("never.mp4", "Squat", kSecondStart + 1000)});
  ASSERT_FALSE(answer.ok);
  const std::string error = answer.payload.get<std::string>();
  EXPECT_THAT(error, StartsWith("FFmpeg failed: "));
  EXPECT_THAT(error, HasSubstr("Invalid data found when processing input"));

  EXPECT_THAT(without_running_reports(app.events()),
              ElementsAre(progress("processing", 0, 3, "0.0", "0.0"),
                          progress("processing", 1, 3, "100.0", "33.33333333333333"),
                          progress("failed", 2, 3, "0.0", "0.0",
                                   fw::Json("Failed to process video 2: " + error).dump())));
  // No archive; what the failed run wrote stays until a later export replaces it.
  const auto left = temp_entries();
  EXPECT_THAT(left, testing::Contains("squat_2026-03-07_101500.mp4"));
  EXPECT_THAT(left, testing::Not(testing::Contains(testing::EndsWith(".zip"))));
}

TEST_F(BatchExport, AMissingTakeStopsTheExportWithoutAFailedEvent) {
  add_take("small.mp4", "here.mp4");
  const auto answer = export_takes(
      {take("here.mp4", "Squat", kFirstStart), take("gone.mp4", "Squat", kSecondStart)});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "Video file not found: gone.mp4");
  EXPECT_THAT(without_running_reports(app.events()),
              ElementsAre(progress("processing", 0, 2, "0.0", "0.0"),
                          progress("processing", 1, 2, "100.0", "50.0")));
  EXPECT_THAT(temp_entries(), ElementsAre("squat_2026-03-07_101500.mp4"));
}

TEST_F(BatchExport, ANameThatIsNotAPlainEntryOfVideosIsRefusedBeforeAnythingHappens) {
  add_take("small.mp4", "fine.mp4");
  fs::create_directories(data_dir() / "elsewhere");
  fs::copy_file((*clips)["small.mp4"], data_dir() / "elsewhere" / "x.mp4");
  for (const std::string name :
       {"../elsewhere/x.mp4", "", ".", "..", "sub/x.mp4", "a\\b.mp4", "line\nbreak.mp4"}) {
    SCOPED_TRACE(name);
    // The refused name comes after a good one: even that one is not converted.
    const auto answer =
        export_takes({take("fine.mp4", "Squat", kFirstStart), take(name, "Squat", kSecondStart)});
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, "Video file not found: " + name);
    EXPECT_TRUE(app.events().empty());
    EXPECT_FALSE(fs::exists(temp()));
    EXPECT_FALSE(fs::exists(data_dir() / "settings.json"));
  }
}

// The take's file is opened the way every file command opens one: a regular file of "videos",
// through a link only when the link stays inside. Anything else is answered as a missing take at
// its turn, and nothing outside is read (a FIFO used to hold the export, and its lock, forever).
TEST_F(BatchExport, OnlyARegularFileInsideVideosIsATake) {
  add_take("small.mp4", "fine.mp4");
  fs::create_directories(data_dir() / "elsewhere");
  fs::copy_file((*clips)["small.mp4"], data_dir() / "elsewhere" / "x.mp4");
  fs::create_symlink(data_dir() / "elsewhere" / "x.mp4", videos() / "outside.mp4");
  fs::create_symlink("../elsewhere/x.mp4", videos() / "relative-outside.mp4");
  fs::create_symlink(videos() / "nothing.mp4", videos() / "dangling.mp4");
  ASSERT_EQ(::mkfifo((videos() / "pipe.mp4").c_str(), 0600), 0);
  fs::create_directories(videos() / "folder.mp4");
  for (const std::string name :
       {"outside.mp4", "relative-outside.mp4", "dangling.mp4", "pipe.mp4", "folder.mp4"}) {
    SCOPED_TRACE(name);
    const auto answer =
        export_takes({take("fine.mp4", "Squat", kFirstStart), take(name, "Squat", kSecondStart)});
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, "Video file not found: " + name);
    EXPECT_THAT(
        without_running_reports(app.events()),
        testing::AllOf(testing::SizeIs(2), testing::Not(testing::Contains(HasSubstr("failed")))));
    app.clear_events();
  }

  // A link that stays inside the folder is the take it leads to.
  fs::create_symlink("fine.mp4", videos() / "alias.mp4");
  const auto answer = export_takes({take("alias.mp4", "Squat", kFirstStart)});
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_THAT(lines_of(run_ok("unzip", {"-Z1", answer.payload.get<std::string>()}).out),
              ElementsAre("squat_2026-03-07_101500.mp4", "exercise-notes.md"));
}

// Stopping the application kills the export's FFmpeg, which here would never end by itself; the
// export then ends as a failed one and the folder is free for the next.
TEST_F(BatchExport, StoppingTheApplicationEndsTheRunningConversion) {
  const fs::path bin = app.root() / "bin";
  const fs::path pid_file = app.root() / "ffmpeg.pid";
  write_file(bin / "ffmpeg", "#!/bin/sh\necho $$ > '" + pid_file.string() +
                                 "'\necho out_time=00:00:00.500000\nexec sleep 1000\n");
  write_file(bin / "ffprobe", "#!/bin/sh\necho 1.0\n");
  for (const char* name : {"ffmpeg", "ffprobe"}) fs::permissions(bin / name, fs::perms::owner_all);
  add_take("small.mp4", "a.mp4");
  bx::ConversionOptions options;
  options.ffmpeg = quorbis::media::FfmpegLocations{bin, {}, "no-such-ffmpeg"};
  options.progress_interval = std::chrono::nanoseconds(0);
  // The conversion's first running report comes once FFmpeg is certainly running.
  app.on_event = [&](const std::string&, const fw::Json& payload) {
    if (payload["current_video_progress"] == 50.0) app.stop_children();
  };

  bx::BatchExportRequest request;
  request.videos.push_back(bx::read_video_export_data(take("a.mp4", "Squat", kFirstStart)).value());
  const auto exported =
      bx::run_batch_export(app, request, bx::interface_progress_sink(app), options);
  ASSERT_FALSE(exported.ok());
  EXPECT_THAT(exported.error(), StartsWith("FFmpeg failed: "));
  EXPECT_THAT(app.events().back(), HasSubstr("\"failed\""));
  const pid_t ffmpeg = std::stoi(read_file(pid_file));
  errno = 0;
  EXPECT_EQ(::kill(ffmpeg, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  auto lock = bx::ExportLock::try_acquire(temp());
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_TRUE(lock->has_value());
}

TEST_F(BatchExport, AnExportStartedWhileAnotherRunsIsRefusedAndTheFirstCompletes) {
  add_take("small.webm", "a.webm");
  std::optional<CommandAnswer> second;
  // The second export is asked for while the first is inside its opening report, so the first is
  // certainly running.
  app.on_event = [&](const std::string&, const fw::Json& payload) {
    if (second || payload["current_video_index"] != 0) return;
    second = call_command(
        app, "start_batch_export",
        {{"videos", {take("a.webm", "Other", kSecondStart)}}, {"markdownContent", "second"}});
  };
  const auto first = export_takes({take("a.webm", "Squat", kFirstStart)}, "first");
  ASSERT_TRUE(first.ok) << first.payload;
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->ok);
  EXPECT_EQ(second->payload, bx::kExportRunning);

  // Nothing of the refused export reached the interface or the archive.
  const std::string archive = first.payload.get<std::string>();
  EXPECT_THAT(lines_of(run_ok("unzip", {"-Z1", archive}).out),
              ElementsAre("squat_2026-03-07_101500.mp4", "exercise-notes.md"));
  EXPECT_EQ(run_ok("unzip", {"-p", archive, "exercise-notes.md"}).out, "first");
  EXPECT_THAT(
      without_running_reports(app.events()),
      ElementsAre(progress("processing", 0, 1, "0.0", "0.0"),
                  progress("processing", 1, 1, "100.0", "100.0"),
                  progress("completed", 1, 1, "100.0", "100.0", "null", fw::Json(archive).dump())));

  // Once the first has ended the folder is free again.
  app.on_event = nullptr;
  EXPECT_TRUE(export_takes(fw::Json::array()).ok);
}

TEST_F(BatchExport, TheScratchFolderLockIsExclusiveUntilReleased) {
  fs::create_directories(temp());
  auto held = bx::ExportLock::try_acquire(temp());
  ASSERT_TRUE(held.ok()) << held.error();
  ASSERT_TRUE(held->has_value());
  auto again = bx::ExportLock::try_acquire(temp());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(again->has_value());
  held->reset();
  auto after = bx::ExportLock::try_acquire(temp());
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_TRUE(after->has_value());
}

// The band grows the frame by its own height below the picture, whatever that height is, and is
// drawn to the scale of each take: the first one's picture is asked for before its conversion,
// the next one's while the one before converts.
TEST_F(BatchExport, EachCommentIsDrawnInsideABandScaledToItsTake) {
  add_take("small.mp4", "small.mp4");
  add_take("hd720.mp4", "hd.mp4");
  const auto answer =
      export_takes({take("small.mp4", "Lunge", kFirstStart, 1.0, "Slow and steady"),
                    take("hd.mp4", "Squat", kSecondStart, 1.0, "Keep the knees behind the toes")});
  ASSERT_TRUE(answer.ok) << answer.payload;
  const fs::path archive = answer.payload.get<std::string>();
  const auto size_of = [](const fs::path& file) {
    return run_ok("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=width,height", "-of", "csv=p=0", file.string()})
        .out;
  };

  // One line of comment: a band of 20 rows below 320 x 240, of 72 rows (720 to 791) below 720p.
  EXPECT_EQ(size_of(extract(archive, "lunge_2026-03-07_101500.mp4")), "320,260\n");
  const fs::path hd = extract(archive, "squat_2026-03-07_102005.mp4");
  EXPECT_EQ(size_of(hd), "1280,792\n");
  const std::string band =
      run_ok("ffmpeg", {"-v", "error", "-i", hd.string(), "-vf", "crop=1280:72:0:720,format=gray",
                        "-frames:v", "1", "-f", "rawvideo", "-"})
          .out;
  ASSERT_EQ(band.size(), 1280u * 72u);
  const auto lit = std::count_if(band.begin(), band.end(),
                                 [](char c) { return static_cast<unsigned char>(c) > 128; });
  // Two lines of white text cover a thousand pixels or more; an empty band none.
  EXPECT_GT(lit, 500);
}

TEST(ArchiveFileName, IsTheUtcDateInLowerCase) {
  using std::chrono::seconds;
  const std::chrono::system_clock::time_point epoch{};
  // 23:30 on 14 December 2026 five hours behind UTC is already the 15th in UTC.
  EXPECT_EQ(bx::archive_file_name(epoch + seconds(1797309000)), "dec-15-2026.zip");
  EXPECT_EQ(bx::archive_file_name(epoch + seconds(kFirstStart / 1000)), "mar-07-2026.zip");
  EXPECT_EQ(bx::archive_file_name(epoch), "jan-01-1970.zip");
}

TEST(ReadVideoExportData, TakesTheObjectOrTheArrayOfItsSevenValues) {
  const fw::Json object = {
      {"id", "v1"},       {"filename", "a.webm"}, {"exercise_name", "Squat"}, {"trim_start", 2},
      {"trim_end", 10.5}, {"timestamp", -5},      {"unknown", "ignored"}};
  auto from_object = bx::read_video_export_data(object);
  ASSERT_TRUE(from_object.ok()) << from_object.error();
  EXPECT_EQ(from_object->filename, "a.webm");
  EXPECT_DOUBLE_EQ(from_object->trim_start, 2.0);
  EXPECT_DOUBLE_EQ(from_object->trim_end, 10.5);
  EXPECT_EQ(from_object->timestamp, -5);
  EXPECT_FALSE(from_object->comment.has_value());

  auto from_array =
      bx::read_video_export_data(fw::Json::array({"v1", "a.webm", "Squat", 0, 1, 7, "note"}));
  ASSERT_TRUE(from_array.ok()) << from_array.error();
  EXPECT_EQ(from_array->exercise_name, "Squat");
  EXPECT_EQ(from_array->comment, "note");
}

TEST(ReadVideoExportData, RefusesWhatIsNotTheRecord) {
  const fw::Json good = {{"id", "v1"},      {"filename", "a.webm"}, {"exercise_name", "Squat"},
                         {"trim_start", 0}, {"trim_end", 1},        {"timestamp", 7}};
  auto with = [&](const std::string& key, fw::Json value) {
    fw::Json changed = good;
    changed[key] = std::move(value);
    return changed;
  };
  fw::Json missing = good;
  missing.erase("exercise_name");
  const std::vector<std::pair<fw::Json, std::string>> cases = {
      {missing, "missing field `exercise_name`"},
      {with("timestamp", 1.5), "invalid type: floating point `1.5`, expected i64"},
      {with("trim_end", "1"), "invalid type: string \"1\", expected f64"},
      {with("comment", 3), "invalid type: integer `3`, expected a string"},
      {fw::Json::array({"v1", "a.webm", "Squat", 0, 1, 7}),
       "invalid length 6, expected struct VideoExportData with 7 elements"},
      {"a.webm", "invalid type: string \"a.webm\", expected struct VideoExportData"},
  };
  for (const auto& [value, cause] : cases) {
    auto read = bx::read_video_export_data(value);
    ASSERT_FALSE(read.ok()) << value;
    EXPECT_EQ(read.error(), cause) << value;
  }
}

TEST_F(BatchExport, UnreadableArgumentsFailBeforeAnyStep) {
  const std::vector<std::pair<fw::Json, std::string>> cases = {
      {{{"markdownContent", ""}},
       "invalid args `videos` for command `start_batch_export`: command start_batch_export "
       "missing required key videos"},
      {{{"videos", {fw::Json::array({"v1"})}}, {"markdownContent", ""}},
       "invalid args `videos` for command `start_batch_export`: invalid length 1, expected "
       "struct VideoExportData with 7 elements"},
      {{{"videos", fw::Json::object()}, {"markdownContent", ""}},
       "invalid args `videos` for command `start_batch_export`: invalid type: map, expected a "
       "sequence"},
      {{{"videos", fw::Json::array()}},
       "invalid args `markdownContent` for command `start_batch_export`: command "
       "start_batch_export missing required key markdownContent"},
  };
  for (const auto& [args, error] : cases) {
    const auto answer = call_command(app, "start_batch_export", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, error);
  }
  EXPECT_TRUE(app.events().empty());
  EXPECT_FALSE(fs::exists(temp()));
}

}  // namespace
