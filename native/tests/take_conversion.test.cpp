/*
 * Tests the conversion of one recorded take into an MP4. It covers the pure helpers (time parsing,
 * quality factor, word wrapping, band sizing, filter-path escaping, progress JSON), the search for
 * an ffmpeg executable, and process_video itself. process_video runs in two ways: against small
 * shell scripts named ffmpeg and ffprobe that record what they were called with, and against the
 * installed ffmpeg, whose output is checked with ffprobe and raw frame reads. Every scratch folder
 * sits under a directory whose name holds filter-graph and option metacharacters, so quoting is
 * exercised on each run.
 */
#include "export/take_conversion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "command_call.hpp"
#include "export/comment_band.hpp"
#include "export/export_types.hpp"
#include "export/ffmpeg_finder.hpp"
#include "export/single_export.hpp"
#include "framework/process.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace bx = quorbis::batch_export;
using testing::ElementsAreArray;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// Every character that means something to the filter graph, to a filter's options or to the
// text drawing, so that every run in this file goes through a data directory like this one.
constexpr const char* kAwkwardDirName = "data it's: a [b], c; d\\e 100%";

// Prepends a shebang so the file runs as a shell script, then gives the owner read, write and
// execute permission; without the execute bit, running it fails as in the Permission denied case
// further down.
void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Owns one scratch tree per tag and process id, so concurrent test processes do not collide; the
// working path is the awkward-named directory inside that tree.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag)
      : path_(fs::temp_directory_path() / ("quorbis-" + tag + "-" + std::to_string(::getpid())) /
              kAwkwardDirName) {
    // Clears whatever a crashed earlier run with the same tag and pid left behind, then creates
    // the whole chain of directories.
    fs::remove_all(path_.parent_path());
    fs::create_directories(path_);
  }
  // Removes the parent, not only path_, so sibling folders made through plain() go too.
  ~ScratchDir() { fs::remove_all(path_.parent_path()); }
  const fs::path& path() const { return path_; }
  // A plain folder beside it, for what cannot hold such characters (the search path).
  fs::path plain(const std::string& name) const { return path_.parent_path() / name; }

 private:
  fs::path path_;
};

// Collects every progress event a run sends. The sink captures this by pointer, so the Recorded
// must outlive the run and must not be copied or moved while its sink is in use.
struct Recorded {
  std::vector<bx::ExportProgress> events;
  bx::ProgressSink sink() {
    return [this](const bx::ExportProgress& p) { events.push_back(p); };
  }
};

// Packs the numeric and status fields into a tuple so whole event lists can be compared with
// ElementsAreArray; error_message and zip_path are checked separately.
auto fields(const bx::ExportProgress& p) {
  return std::make_tuple(p.status, p.current_video_index, p.total_videos, p.current_video_progress,
                         p.overall_progress);
}

// ---------------------------------------------------------------- the pure rules

TEST(ParseTimeToSeconds, ReadsTheProgressOutputTime) {
  // Worked examples: 00:01:05.25 is 0·3600 + 1·60 + 5.25 = 65.25. A field that does not parse
  // counts as zero while the others still count, so xx:01:02.5 gives 62.5. Two or four fields give
  // 0, and a negative hour carries its sign through.
  const std::vector<std::pair<std::string, double>> cases = {
      {"00:01:05.250000", 65.25},
      {"01:00:00", 3600.0},
      {"N/A", 0.0},
      {"1:2", 0.0},
      {"1:2:3:4", 0.0},
      {"-01:00:00.000000", -3600.0},
      {"xx:01:02.5", 62.5},
      {"00:00:yy.5", 0.5},
      {"00:00:07.zz", 7.0},
      {"", 0.0},
  };
  for (const auto& [text, seconds] : cases)
    EXPECT_DOUBLE_EQ(bx::parse_time_to_seconds(text), seconds) << text;
}

// Only the exact lowercase names map to 18 and 23; anything else, including an empty string or
// "High", falls to 32.
TEST(QualityFactor, FollowsTheQualitySetting) {
  EXPECT_EQ(bx::quality_factor("high"), 18u);
  EXPECT_EQ(bx::quality_factor("medium"), 23u);
  EXPECT_EQ(bx::quality_factor("low"), 32u);
  EXPECT_EQ(bx::quality_factor(""), 32u);
  EXPECT_EQ(bx::quality_factor("High"), 32u);
}

// wrap_text measures width in bytes: é is two bytes in UTF-8, so "éé éé" is 9 bytes and splits at
// width 5. Leading blank lines and whitespace-only lines are dropped, but an empty line between
// paragraphs is kept.
TEST(WrapText, PacksWordsGreedilyPerLine) {
  const std::string long_word(300, 'x');
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {"one two three four", 9, "one two\nthree\nfour"},
      {"one two", 7, "one two"},
      {long_word, 130, long_word},  // a word is never broken
      {"a " + long_word + " b", 130, "a\n" + long_word + "\nb"},
      {"first para\n\nsecond", 130, "first para\n\nsecond"},  // the empty line stays
      {"\n\nlate start", 130, "late start"},                  // but not before any text
      {"top\n   \t \nbottom", 130, "top\nbottom"},            // a line of blanks disappears
      {"spaced   out\twords", 130, "spaced out words"},
      {"windows\r\nlines\r\n", 130, "windows\nlines"},
      {"no\u00a0break\u2003here", 130, "no break here"},               // Unicode white space splits
      {"\u00e9\u00e9 \u00e9\u00e9", 5, "\u00e9\u00e9\n\u00e9\u00e9"},  // width counts bytes
      {"   ", 130, ""},
  };
  for (const auto& [text, width, wrapped] : cases)
    EXPECT_EQ(bx::wrap_text(text, width), wrapped) << text;
}

TEST(CalculateCommentPadding, CountsDrawnLines) {
  const std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> cases = {
      {"one line", 1, 106},
      {"", 1, 106},
      {std::string(300, 'x'), 3, 178},
      {std::string(130, 'x'), 1, 106},
      {std::string(131, 'x'), 2, 142},
      {"a\n\nb", 3, 178},
      // Characters, not bytes: 130 two-byte letters fit on one line.
      {[] {
         std::string s;
         for (int i = 0; i < 130; ++i) s += "\u00e9";
         return s;
       }(),
       1, 106},
  };
  for (const auto& [text, lines, height] : cases) {
    const auto padding = bx::calculate_comment_padding(text, 130);
    EXPECT_EQ(padding.lines, lines) << text;
    EXPECT_EQ(padding.height, height) << text;
  }
}

// The recorder's sizes, from the largest to the smallest. The full-HD band is the one every other
// is scaled from; a full line of words must still end inside each picture.
TEST(BandLayout, ScalesTheFullHdBandToEachRecordingSize) {
  // Each case pairs a picture size with the expected layout and the band heights for one and two
  // lines of text.
  struct Case {
    std::string name;
    std::optional<bx::PictureSize> picture;
    bx::BandLayout layout;
    std::uint32_t one_line, two_lines;  // band heights
  };
  // wrap, label size, text size, left, label row, text row, line spacing, base, line height
  const bx::BandLayout full_hd{130, 24, 28, 40, 20, 50, 8, 70, 36};
  // Band heights are base plus lines times line height, rounded up to even: 720p gives 47 + 25 =
  // 72 and 47 + 50 = 97, raised to 98. At 540p, 35 + 38 = 73 becomes 74. For 1280x1024, width/1920
  // = 2/3 is smaller than 1024/1080, so it gets the 720p layout. With no size, the full-HD layout
  // is kept.
  const std::vector<Case> cases = {
      {"1080p", bx::PictureSize{1920, 1080}, full_hd, 106, 142},
      {"720p", bx::PictureSize{1280, 720}, {125, 16, 19, 27, 13, 33, 5, 47, 25}, 72, 98},
      {"540p", bx::PictureSize{960, 540}, {125, 12, 14, 20, 10, 25, 4, 35, 19}, 54, 74},
      {"360p", bx::PictureSize{640, 360}, {125, 8, 9, 13, 7, 17, 3, 23, 13}, 36, 50},
      {"240p", bx::PictureSize{426, 240}, {119, 5, 6, 9, 4, 11, 2, 16, 9}, 26, 34},
      // The narrower side decides: a 5:4 picture scales by its width.
      {"1280x1024", bx::PictureSize{1280, 1024}, {125, 16, 19, 27, 13, 33, 5, 47, 25}, 72, 98},
      {"size unknown", std::nullopt, full_hd, 106, 142},
  };
  // Checks band_layout and both heights for each size, naming the case in any failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto layout = bx::band_layout(c.picture);
    EXPECT_EQ(layout, c.layout);
    // Heights are even (an odd one gives 4:2:0 pictures a row the encoder cannot take).
    EXPECT_EQ(bx::calculate_comment_padding("one line", layout).height, c.one_line);
    EXPECT_EQ(bx::calculate_comment_padding("one\ntwo", layout).height, c.two_lines);
  }
}

// Results as actual characters: ':' gets two backslashes before it, the quote three, a backslash
// becomes four, and ',', ';', '[' and ']' get one each. '%' is left as it is.
TEST(EscapeFilterPath, EscapesForTheGraphAndThenForTheOptions) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/plain/path.comment.txt", "/plain/path.comment.txt"},
      {"/a:b", "/a\\\\:b"},
      {"/it's", "/it\\\\\\'s"},
      {"/back\\slash", "/back\\\\\\\\slash"},
      {"/x,y;z[1]", "/x\\,y\\;z\\[1\\]"},
      {"/100% sure", "/100% sure"},
  };
  for (const auto& [path, escaped] : cases) EXPECT_EQ(bx::escape_filter_path(path), escaped);
}

// dump() keeps the insertion order of keys, so these strings pin the key order as well as the
// values. Doubles print with .0, and absent optionals appear as null.
TEST(ExportProgressJson, CarriesAllKeysInOrderWithFractionsAndNulls) {
  EXPECT_EQ(bx::to_json(bx::progress_processing(0, 3, 0.0, 0.0)).dump(),
            R"({"status":"processing","current_video_index":0,"total_videos":3,)"
            R"("current_video_progress":0.0,"overall_progress":0.0,"error_message":null,)"
            R"("zip_path":null})");
  EXPECT_EQ(bx::to_json(bx::progress_failed(2, 3, "Failed to process video 2: E")).dump(),
            R"({"status":"failed","current_video_index":2,"total_videos":3,)"
            R"("current_video_progress":0.0,"overall_progress":0.0,)"
            R"("error_message":"Failed to process video 2: E","zip_path":null})");
  EXPECT_EQ(bx::to_json(bx::progress_completed(3, "/t/mar-07-2026.zip")).dump(),
            R"({"status":"completed","current_video_index":3,"total_videos":3,)"
            R"("current_video_progress":100.0,"overall_progress":100.0,"error_message":null,)"
            R"("zip_path":"/t/mar-07-2026.zip"})");
}

// ---------------------------------------------------------------- locating the program

class FindFfmpeg : public testing::Test {
 protected:
  // Saves PATH so TearDown can put it back after cases that overwrite it with setenv.
  void SetUp() override {
    fs::create_directories(bundled_);
    fs::create_directories(elsewhere_);
    fs::create_directories(empty_path_);
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // Members initialise in declaration order, so scratch_ must stay above the paths that are built
  // from it.
  ScratchDir scratch_{"find-ffmpeg"};
  fs::path bundled_ = scratch_.path() / "app";
  fs::path elsewhere_ = scratch_.plain("bin");
  fs::path empty_path_ = scratch_.plain("nothing");
  std::string saved_path_;
};

// Candidates are tried in order: the bundled directory first, then each listed path, with missing
// ones skipped. Once the bundled copy is removed or bundled_dir is cleared, the second listed path
// wins.
TEST_F(FindFfmpeg, TakesTheFirstPlaceThatHasIt) {
  write_script(bundled_ / "ffmpeg", "exit 0\n");
  write_script(elsewhere_ / "ffmpeg", "exit 0\n");
  quorbis::media::FfmpegLocations where{bundled_,
                                        {scratch_.path() / "missing", elsewhere_ / "ffmpeg"}};

  EXPECT_EQ(quorbis::media::find_ffmpeg(where, bx::kFfmpegFinderTexts).value(),
            (bundled_ / "ffmpeg").string());
  fs::remove(bundled_ / "ffmpeg");
  EXPECT_EQ(quorbis::media::find_ffmpeg(where, bx::kFfmpegFinderTexts).value(),
            (elsewhere_ / "ffmpeg").string());
  where.bundled_dir.reset();
  EXPECT_EQ(quorbis::media::find_ffmpeg(where, bx::kFfmpegFinderTexts).value(),
            (elsewhere_ / "ffmpeg").string());
}

// The two exports look in different places and log different steps; each keeps its own.
TEST_F(FindFfmpeg, EachExportLogsItsOwnStepsAndAnswersItsOwnError) {
  namespace media = quorbis::media;
  // The expected log lines embed the bundled path quoted the way the logger quotes it, since the
  // path contains awkward characters.
  const std::string bundled = fw::log::quoted(bundled_ / "ffmpeg");
  const std::string batch = "[quorbis_lib::batch_export]";
  const std::string single = "[quorbis_lib::storage]";
  // texts selects which log lines and which not-found error a search produces. An empty error
  // means the search is expected to succeed.
  struct Case {
    std::string name;
    const media::FinderTexts& texts;
    bool bundled_there, on_search_path;
    std::vector<std::string> lines;
    std::string error;  // empty: found
  };
  const std::vector<Case> cases = {
      {"batch, bundled",
       bx::kFfmpegFinderTexts,
       true,
       true,
       {batch + "[INFO] [BATCH_EXPORT] Found bundled ffmpeg at: " + bundled},
       ""},
      {"batch, search path",
       bx::kFfmpegFinderTexts,
       false,
       true,
       {batch + "[DEBUG] [BATCH_EXPORT] Bundled ffmpeg not found at: " + bundled,
        batch + "[INFO] [BATCH_EXPORT] Found ffmpeg in system PATH"},
       ""},
      {"batch, nowhere",
       bx::kFfmpegFinderTexts,
       false,
       false,
       {batch + "[DEBUG] [BATCH_EXPORT] Bundled ffmpeg not found at: " + bundled},
       std::string(bx::kFfmpegNotFound)},
      {"single, bundled",
       quorbis::storage::kExportFfmpegFinderTexts,
       true,
       true,
       {single + "[INFO] [STORAGE] Looking for FFmpeg sidecar at: " + bundled,
        single + "[INFO] [STORAGE] ✅ Found bundled FFmpeg sidecar"},
       ""},
      {"single, search path",
       quorbis::storage::kExportFfmpegFinderTexts,
       false,
       true,
       {single + "[INFO] [STORAGE] Looking for FFmpeg sidecar at: " + bundled,
        single + "[INFO] [STORAGE] Checking system PATH for FFmpeg...",
        single + "[INFO] [STORAGE] ✅ Found FFmpeg in system PATH"},
       ""},
      {"single, nowhere",
       quorbis::storage::kExportFfmpegFinderTexts,
       false,
       false,
       {single + "[INFO] [STORAGE] Looking for FFmpeg sidecar at: " + bundled,
        single + "[INFO] [STORAGE] Checking system PATH for FFmpeg...",
        single + "[ERROR] [STORAGE] ❌ FFmpeg not found (neither sidecar nor system PATH)"},
       std::string(quorbis::storage::kExportFfmpegNotFound)},
  };
  // The search-path copy stays in place; each case decides whether PATH points at its folder or at
  // an empty one.
  write_script(elsewhere_ / "ffmpeg", "exit 0\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the bundled copy from scratch on each pass so no earlier case leaks into the next.
    fs::remove(bundled_ / "ffmpeg");
    if (c.bundled_there) write_script(bundled_ / "ffmpeg", "exit 0\n");
    ::setenv("PATH", (c.on_search_path ? elsewhere_ : empty_path_).c_str(), 1);
    const LogTail since;
    // No extra candidate paths, so only the bundled directory and PATH are consulted.
    const auto found = media::find_ffmpeg({bundled_, {}}, c.texts);
    if (c.error.empty()) {
      EXPECT_TRUE(found.ok()) << found.error();
    } else {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error(), c.error);
    }
    std::vector<std::string> logged;
    std::istringstream text(since.text());
    // Drops the first 22 characters of each captured log line so only the part after them is
    // compared.
    for (std::string line; std::getline(text, line);) logged.push_back(line.substr(22));
    EXPECT_THAT(logged, ElementsAreArray(c.lines));
  }
}

TEST_F(FindFfmpeg, FallsBackToTheSearchPathThenFails) {
  write_script(elsewhere_ / "ffmpeg", "exit 1\n");  // its exit status is not looked at
  const quorbis::media::FfmpegLocations where{bundled_, {scratch_.path() / "missing"}};

  ::setenv("PATH", elsewhere_.c_str(), 1);
  // A hit on PATH yields the bare command name, not a full path. The script exits 1, which shows
  // the search only checks presence.
  EXPECT_EQ(quorbis::media::find_ffmpeg(where, bx::kFfmpegFinderTexts).value(), "ffmpeg");

  ::setenv("PATH", empty_path_.c_str(), 1);
  const auto missing = quorbis::media::find_ffmpeg(where, bx::kFfmpegFinderTexts);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), bx::kFfmpegNotFound);

  // With no ffmpeg anywhere, process_video fails with the install hint before any progress event
  // is sent, even though the job has only its output set.
  Recorded recorded;
  bx::TakeConversion job;
  job.output = scratch_.path() / "out.mp4";
  bx::ConversionOptions options{where};
  const auto conversion = bx::process_video(job, recorded.sink(), options);
  ASSERT_FALSE(conversion.ok());
  EXPECT_EQ(conversion.error(),
            "FFmpeg not found. Please install FFmpeg via Homebrew: brew install ffmpeg");
  EXPECT_TRUE(recorded.events.empty());
}

// ---------------------------------------------------------------- with a stand-in program

// A stand-in FFmpeg beside which a run leaves its arguments (NUL-separated) and the comment
// file as it was while it ran.
class FakeFfmpeg : public testing::Test {
 protected:
  // Each test starts with an ffmpeg script that exits 0 and an ffprobe that prints an empty line.
  void SetUp() override {
    fs::create_directories(bin_);
    install("exit 0\n");
    install_probe("");
  }

  // The script writes its arguments NUL-separated to ffmpeg.args beside itself ($0 is its own
  // path). It takes the last argument as the output and copies <output minus .mp4>.comment.txt to
  // ffmpeg.comment, which captures the comment file as it existed during the run. Then it runs
  // behaviour.
  void install(const std::string& behaviour) {
    write_script(bin_ / "ffmpeg",
                 "printf '%s\\0' \"$@\" > \"$0.args\"\n"
                 "for last; do :; done\n"
                 "cp \"${last%.mp4}.comment.txt\" \"$0.comment\" 2>/dev/null\n" +
                     behaviour);
  }
  // process_video reads this answer as the input's audio codec, which decides between copying the
  // audio and re-encoding it.
  void install_probe(const std::string& answer) {
    write_script(bin_ / "ffprobe", "echo '" + answer + "'\n");
  }

  // Splits the recorded bytes on NUL. printf emits a NUL after every argument, including the last,
  // so nothing is left unsplit at the end.
  std::vector<std::string> args() const {
    const std::string raw = read_file(bin_ / "ffmpeg.args");
    std::vector<std::string> out;
    std::size_t start = 0;
    for (auto nul = raw.find('\0'); nul != std::string::npos; nul = raw.find('\0', start)) {
      out.push_back(raw.substr(start, nul - start));
      start = nul + 1;
    }
    return out;
  }

  // Builds a one-take job whose input file is never created; the script never opens it.
  bx::TakeConversion job(double trim_start, double trim_end) const {
    bx::TakeConversion j;
    j.take.exercise_name = "Squat";
    j.take.trim_start = trim_start;
    j.take.trim_end = trim_end;
    j.input = scratch_.path() / "videos" / "take.webm";
    j.output = scratch_.path() / "temp" / "squat_2026-03-07_101500.mp4";
    j.index = 0;
    j.total = 1;
    j.quality_factor = 23;
    j.keyframe_interval = 30;
    return j;
  }

  // The one-hour default interval means only the closing progress record gets through, which keeps
  // event lists short unless a test passes a smaller interval.
  bx::ConversionOptions options(std::chrono::nanoseconds interval = std::chrono::hours(1)) const {
    bx::ConversionOptions o;
    o.ffmpeg = quorbis::media::FfmpegLocations{bin_, {}, "no-such-ffmpeg"};
    o.progress_interval = interval;
    return o;
  }

  // Creates the input and output folders; the comment file is written beside the output, so temp
  // must exist.
  void SetUpFolders() {
    fs::create_directories(scratch_.path() / "videos");
    fs::create_directories(scratch_.path() / "temp");
  }

  ScratchDir scratch_{"fake-ffmpeg"};
  fs::path bin_ = scratch_.path() / "bin";
};

// Builds the full expected argument vector per case. -ss is printed with %.2f from trim_start (the
// expectation uses snprintf too, so rounding matches), and -to carries the length: 10 − 2.5 =
// 7.50, 4.1234 − 1.005 = 3.1184 → 3.12.
TEST_F(FakeFfmpeg, ArgumentListsFollowTrimQualityKeyframesAndAudio) {
  SetUpFolders();
  struct Case {
    std::string name;
    double trim_start, trim_end;
    std::uint32_t crf, keyint;
    std::optional<std::string> probe;  // what the probe answers
    std::vector<std::string> middle;   // between the input and the encoder options
    std::vector<std::string> audio;
  };
  // When trim_end is not after trim_start, -to is omitted. Only an ffprobe answer of "aac" turns
  // into -c:a copy; opus or no answer re-encodes to AAC at 128k.
  const std::vector<Case> cases = {
      {"trimmed", 2.5, 10, 23, 30, std::nullopt, {"-to", "7.50"}, {"-c:a", "aac", "-b:a", "128k"}},
      {"rounded", 1.005, 4.1234, 18, 60, "opus", {"-to", "3.12"}, {"-c:a", "aac", "-b:a", "128k"}},
      {"aac is copied", 0, 3, 32, 25, "aac", {"-to", "3.00"}, {"-c:a", "copy"}},
      // A clip of no length cannot be cut: the take runs from its start to its end.
      {"no end", 0, 0, 23, 30, std::nullopt, {}, {"-c:a", "aac", "-b:a", "128k"}},
      {"end before start", 4, 2, 23, 30, std::nullopt, {}, {"-c:a", "aac", "-b:a", "128k"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_probe(c.probe.value_or(""));
    auto j = job(c.trim_start, c.trim_end);
    j.quality_factor = c.crf;
    j.keyframe_interval = c.keyint;
    Recorded recorded;
    ASSERT_TRUE(bx::process_video(j, recorded.sink(), options()).ok());

    char start[32];
    std::snprintf(start, sizeof start, "%.2f", c.trim_start);
    std::vector<std::string> expected = {"-progress", "pipe:1", "-ss",
                                         start,       "-i",     j.input.string()};
    expected.insert(expected.end(), c.middle.begin(), c.middle.end());
    const std::string crf = std::to_string(c.crf);
    const std::string keyint = std::to_string(c.keyint);
    expected.insert(expected.end(),
                    {"-c:v", "libx264", "-preset", "fast", "-crf", crf, "-g", keyint, "-keyint_min",
                     keyint, "-movflags", "+faststart", "-y"});
    expected.insert(expected.end(), c.audio.begin(), c.audio.end());
    expected.push_back(j.output.string());
    EXPECT_THAT(args(), ElementsAreArray(expected));
  }
}

// 28 arguments: 6 before the trim, -to and its value, -vf and the filter, 13 encoder options, 4
// audio options and the output. The comment wraps to three lines including the kept empty one, so
// the pad is 70 + 3·36 = 178. The heading sits at label row 20 and the text at row 50, both
// measured from h−178.
TEST_F(FakeFfmpeg, ACommentAddsTheBandFilterAndItsFileLivesOnlyForTheRun) {
  SetUpFolders();
  auto j = job(0, 5);
  j.take.comment = "  Knees 100% over toes \\ don't: rush\n\nSecond part  ";
  Recorded recorded;
  ASSERT_TRUE(bx::process_video(j, recorded.sink(), options()).ok());

  const fs::path comment_file = scratch_.path() / "temp" / "squat_2026-03-07_101500.comment.txt";
  const auto a = args();
  ASSERT_EQ(a.size(), 28u);
  EXPECT_EQ(a[8], "-vf");
  EXPECT_EQ(a[9],
            "pad=width=iw:height=ih+178:x=0:y=0:color=black,"
            "drawtext=text=Notes:fontsize=24:fontcolor=white@0.7:x=40:y=h-178+20,"
            "drawtext=textfile=" +
                bx::escape_filter_path(comment_file.string()) +
                ":fontsize=28:fontcolor=white:x=40:y=h-178+50:line_spacing=8:expansion=none");
  // The file held the comment trimmed at both ends, with its inner blank line and its %,
  // backslash, quote and colon untouched. expansion=none keeps drawtext from treating % as a
  // sequence.
  EXPECT_EQ(read_file(bin_ / "ffmpeg.comment"),
            "Knees 100% over toes \\ don't: rush\n\nSecond part");
  // The comment file is removed once the run ends.
  EXPECT_FALSE(fs::exists(comment_file));
}

// Both a missing comment and one of only whitespace leave out the filter entirely.
TEST_F(FakeFfmpeg, ABlankCommentGivesNoBand) {
  SetUpFolders();
  for (const std::optional<std::string>& comment :
       {std::optional<std::string>(), std::optional<std::string>(" \n\t ")}) {
    auto j = job(0, 5);
    j.take.comment = comment;
    Recorded recorded;
    ASSERT_TRUE(bx::process_video(j, recorded.sink(), options()).ok());
    const auto a = args();
    EXPECT_EQ(std::find(a.begin(), a.end(), "-vf"), a.end());
  }
}

// The script prints progress lines the way ffmpeg -progress pipe:1 does, including out-of-range
// and unparseable times.
TEST_F(FakeFfmpeg, ProgressFollowsTheOutputTimeAndIsThrottled) {
  SetUpFolders();
  install(
      "echo frame=1\n"
      "echo out_time_ms=30000000\n"
      "echo out_time=00:00:30.000000\n"
      "echo progress=continue\n"
      "echo out_time=00:01:30.000000\n"
      "echo out_time=N/A\n"
      "echo out_time=\n"
      "echo out_time=-01:00:00.000000\n"
      "echo progress=end\n");
  // Index 1 of 4 is reported as video 2. Overall is (index + fraction) / total: 50 % of the clip
  // gives (1 + 0.5)/4 = 37.5, and 0 % gives 25.
  auto j = job(0, 60);
  j.index = 1;
  j.total = 4;

  Recorded every;
  ASSERT_TRUE(bx::process_video(j, every.sink(), options(std::chrono::nanoseconds(0))).ok());
  using F = decltype(fields(bx::ExportProgress{}));
  std::vector<F> got;
  for (const auto& e : every.events) got.push_back(fields(e));
  // −01:00:00 on a 60 s clip is −6000 %, so overall is (1 − 60)/4·100 = −1475. The closing record
  // gives 100 and (1 + 1)/4·100 = 50.
  EXPECT_THAT(got, ElementsAreArray(std::vector<F>{
                       {"processing", 2, 4, 50.0, 37.5},
                       // beyond the clip's end: 100 % waits for the closing record
                       {"processing", 2, 4, 0.0, 25.0},
                       {"processing", 2, 4, -6000.0, -1475.0},  // sent unchanged
                       {"processing", 2, 4, 100.0, 50.0},       // the closing record
                   }));
  for (const auto& e : every.events) {
    EXPECT_FALSE(e.error_message);
    EXPECT_FALSE(e.zip_path);
  }

  // With a one-hour interval none of the intermediate updates pass, and only the closing record is
  // sent.
  Recorded throttled;
  ASSERT_TRUE(bx::process_video(j, throttled.sink(), options(std::chrono::hours(1))).ok());
  ASSERT_EQ(throttled.events.size(), 1u);
  EXPECT_EQ(fields(throttled.events[0]), (F{"processing", 2, 4, 100.0, 50.0}));
}

// The error is "FFmpeg failed: " followed by the whole of stderr. The one-second out_time sends no
// event under the default one-hour interval. The comment file is deleted on failure as well.
TEST_F(FakeFfmpeg, FailuresCarryTheProgramsOwnWordsAndRemoveTheCommentFile) {
  SetUpFolders();
  install(
      "echo out_time=00:00:01.000000\n"
      "echo 'Unrecognized option: x' >&2\n"
      "echo 'Error splitting the argument list' >&2\n"
      "exit 1\n");
  auto j = job(0, 5);
  j.take.comment = "note";
  Recorded recorded;
  const auto result = bx::process_video(j, recorded.sink(), options());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "FFmpeg failed: Unrecognized option: x\nError splitting the argument list\n");
  EXPECT_TRUE(recorded.events.empty());
  EXPECT_FALSE(fs::exists(scratch_.path() / "temp" / "squat_2026-03-07_101500.comment.txt"));

  // A process killed by SIGKILL writes nothing to stderr, so the message ends right after the
  // prefix.
  install("kill -9 $$\n");
  const auto killed = bx::process_video(j, recorded.sink(), options());
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error(), "FFmpeg failed: ");
}

TEST_F(FakeFfmpeg, ALongComplaintKeepsTheCauseAtItsStartAndTheEnd) {
  SetUpFolders();
  // About 20000 lines of 14 bytes each come to roughly 280 KB of stderr. The kept text must stay
  // under 100000 bytes while keeping the first line, a "bytes left out" marker and the final
  // lines.
  install(
      "echo 'take.webm: Invalid data found when processing input' >&2\n"
      "yes 'frame warning' | head -n 20000 >&2\n"
      "echo 'Conversion failed!' >&2\n"
      "exit 1\n");
  Recorded recorded;
  const auto result = bx::process_video(job(0, 5), recorded.sink(), options());
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(),
              StartsWith("FFmpeg failed: take.webm: Invalid data found when processing input\n"));
  EXPECT_THAT(result.error(), HasSubstr(" bytes left out ...]\n"));
  EXPECT_THAT(result.error(), EndsWith("frame warning\nConversion failed!\n"));
  EXPECT_LT(result.error().size(), 100'000u);
}

// The file has no execute bit, so the process cannot start and the OS error text follows the
// prefix.
TEST_F(FakeFfmpeg, AProgramThatCannotStartIsReported) {
  SetUpFolders();
  write_file(bin_ / "ffmpeg", "not a program");
  fs::permissions(bin_ / "ffmpeg", fs::perms::owner_read | fs::perms::owner_write);
  Recorded recorded;
  const auto result = bx::process_video(job(0, 5), recorded.sink(), options());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to start FFmpeg: Permission denied");
}

// ---------------------------------------------------------------- with the real program

struct Probed {
  std::string video_codec;
  std::string audio_codec;
  int height = 0;
  double duration = 0.0;
};

// Asks ffprobe for the stream codecs and height and the container duration as JSON. ffprobe prints
// duration as a string, hence the stod.
Probed probe(const fs::path& file) {
  const auto output = fw::process::run(
      {"ffprobe",
       {"-v", "error", "-show_entries", "stream=codec_type,codec_name,height:format=duration",
        "-of", "json", file.string()}});
  EXPECT_TRUE(output.ok());
  const auto json = nlohmann::json::parse(output->out);
  Probed probed;
  for (const auto& stream : json["streams"]) {
    if (stream["codec_type"] == "video") {
      probed.video_codec = stream["codec_name"];
      probed.height = stream["height"];
    } else if (stream["codec_type"] == "audio") {
      probed.audio_codec = stream["codec_name"];
    }
  }
  probed.duration = std::stod(json["format"]["duration"].get<std::string>());
  return probed;
}

// The top-level MP4 boxes in file order.
std::vector<std::string> top_level_boxes(const fs::path& file) {
  // Each box starts with a 4-byte big-endian size and a 4-byte type. A size of 1 means a 64-bit
  // size follows in the next 8 bytes.
  const std::string bytes = read_file(file);
  std::vector<std::string> boxes;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[at + i]);
    boxes.push_back(bytes.substr(at + 4, 4));
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    // A size below 8, including 0, would not move past the header, so the walk stops there instead
    // of looping forever.
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

class RealFfmpeg : public testing::Test {
 protected:
  // The suite shares one scratch tree and one 3-second 160x120 VP9 WebM input, made once for all
  // tests. The pointer is heap-owned so it can be made and freed at suite start and end.
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir("real-ffmpeg");
    fs::create_directories(videos());
    fs::create_directories(temp());
    // Three seconds of a small test picture, made the way the recorder's files are (VP9, WebM).
    const auto made =
        fw::process::run({"ffmpeg",
                          {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30",
                           "-t", "3", "-pix_fmt", "yuv420p", "-c:v", "libvpx-vp9", "-deadline",
                           "realtime", "-cpu-used", "8", (videos() / "take.webm").string()}});
    ASSERT_TRUE(made.ok() && made->status.success()) << (made.ok() ? made->err : made.error());
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }

  static fs::path videos() { return scratch_->path() / "videos"; }
  static fs::path temp() { return scratch_->path() / "temp"; }

  bx::TakeConversion job(double trim_start, double trim_end,
                         std::optional<std::string> comment = std::nullopt) const {
    bx::TakeConversion j;
    j.take.exercise_name = "Squat";
    j.take.trim_start = trim_start;
    j.take.trim_end = trim_end;
    j.take.comment = std::move(comment);
    j.input = videos() / "take.webm";
    j.output = temp() / "squat_2026-03-07_101500.mp4";
    j.quality_factor = 32;
    j.keyframe_interval = 30;
    return j;
  }

  static ScratchDir* scratch_;
};
ScratchDir* RealFfmpeg::scratch_ = nullptr;

// Trimming 0.5 to 2.0 should give about 1.5 s. +faststart must place moov ahead of mdat, and the
// last event must report 100 %.
TEST_F(RealFfmpeg, ATrimmedTakeBecomesH264WithFaststartAndTheClipsLength) {
  Recorded recorded;
  const auto j = job(0.5, 2.0);
  const auto result = bx::process_video(j, recorded.sink());
  ASSERT_TRUE(result.ok()) << result.error();
  const auto probed = probe(j.output);
  EXPECT_EQ(probed.video_codec, "h264");
  EXPECT_EQ(probed.height, 120);
  EXPECT_NEAR(probed.duration, 1.5, 0.1);
  const auto boxes = top_level_boxes(j.output);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov, mdat);
  ASSERT_FALSE(recorded.events.empty());
  EXPECT_EQ(recorded.events.back().current_video_progress, 100.0);
}

// From 1.0 s with no end, the 3-second input leaves about 2 s.
TEST_F(RealFfmpeg, ATakeWithoutATrimEndRunsToItsEnd) {
  Recorded recorded;
  const auto j = job(1.0, 0.0);
  const auto result = bx::process_video(j, recorded.sink());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_NEAR(probe(j.output).duration, 2.0, 0.1);
}

TEST_F(RealFfmpeg, TheBandAddsItsRowsAndTakesAnyCharactersInTextAndPath) {
  // The data directory's name holds ' : , [ ] ; \ and %, and so does the comment.
  ASSERT_THAT(temp().string(), HasSubstr("it's: a [b], c; d\\e 100%"));
  // For a 160x120 picture the band is 6 rows plus 4 per line. The first comment has a literal
  // backslash-n, not a newline, so it is one line: 120 + 10. "first\n\nthird line" is three lines:
  // 120 + 18.
  const std::vector<std::pair<std::string, int>> cases = {
      // The band of a 160 x 120 picture: 6 rows and 4 a line.
      {"Keep 100% of it \\ don't: rush, [really]; %{pts} \\n", 120 + 10},
      {"first\n\nthird line", 120 + 18},
  };
  for (const auto& [comment, height] : cases) {
    const auto j = job(0.0, 1.0, comment);
    Recorded recorded;
    const auto result = bx::process_video(j, recorded.sink());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(probe(j.output).height, height) << comment;
    EXPECT_FALSE(fs::exists(bx::comment_file_path(j.output)));
  }
}

// The rows of a picture, one byte a pixel, that hold ink (white text on black): each run of such
// rows, and the rightmost column with ink. The heading is drawn at 70 % white and a small glyph's
// thin stroke spreads over two pixels, so ink is anything brighter than about 40 % white; the
// encoder's ringing around the text stays well below that.
struct Ink {
  std::vector<std::pair<int, int>> runs;  // first and last row
  int last_column = -1;
};

// Scans the gray frame row by row, one byte a pixel, and merges consecutive rows with ink into one
// run.
Ink ink_of(const std::string& gray, int width) {
  // Pixels above 100 of 255 count as ink.
  constexpr unsigned char kInk = 100;
  Ink ink;
  const int rows = static_cast<int>(gray.size()) / width;
  for (int y = 0; y < rows; ++y) {
    bool inked = false;
    for (int x = 0; x < width; ++x) {
      if (static_cast<unsigned char>(gray[static_cast<std::size_t>(y) * width + x]) <= kInk)
        continue;
      inked = true;
      ink.last_column = std::max(ink.last_column, x);
    }
    if (!inked) continue;
    if (!ink.runs.empty() && ink.runs.back().second == y - 1) {
      ink.runs.back().second = y;
    } else {
      ink.runs.emplace_back(y, y);
    }
  }
  return ink;
}

// Renders real frames at two sizes and reads the band's pixels back, checking that the wrap width
// and font sizes scaled for each picture keep text inside the frame.
TEST_F(RealFfmpeg, EveryLineOfALongCommentEndsInsideTheFrameOfASmallerTake) {
  // 276 characters of words. Drawn at full-HD sizes, a 720p frame lost each line after about 90
  // characters; the first two lines here fill the width.
  const std::string comment =
      "Stand with the feet hip width apart and keep heels flat. \u00e7a va? Lower slowly until the "
      "thighs are level and the knees stay over the toes, then push back up through the heels "
      "while breathing out. Ten repetitions, a short rest, then two more sets; stop if the knee "
      "hurts. caf\u00e9 \u2713";
  struct Case {
    int width, height;
    int band;   // rows below the picture
    int lines;  // of text, as the band was sized for
  };
  // Band heights follow base + 3 lines: 720p gives 47 + 3·25 = 122 and 360p gives 23 + 3·13 = 62.
  const std::vector<Case> cases = {{1280, 720, 122, 3}, {640, 360, 62, 3}};
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(size);
    const fs::path input = videos() / ("take-" + size + ".webm");
    const auto made = fw::process::run(
        {"ffmpeg",
         {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=30", "-t",
          "0.5", "-pix_fmt", "yuv420p", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used",
          "8", input.string()}});
    ASSERT_TRUE(made.ok() && made->status.success()) << (made.ok() ? made->err : made.error());

    auto j = job(0.0, 0.5, comment);
    j.input = input;
    j.quality_factor = 18;
    Recorded recorded;
    const auto result = bx::process_video(j, recorded.sink());
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(probe(j.output).height, c.height + c.band);

    // Crops the band rows below the picture from the first frame and dumps them as 8-bit gray, so
    // the output size must be exactly width × band.
    const auto band = fw::process::run(
        {"ffmpeg",
         {"-v", "error", "-i", j.output.string(), "-vf",
          "crop=iw:" + std::to_string(c.band) + ":0:" + std::to_string(c.height) + ",format=gray",
          "-frames:v", "1", "-f", "rawvideo", "-"}});
    ASSERT_TRUE(band.ok() && band->status.success()) << (band.ok() ? band->err : band.error());
    ASSERT_EQ(band->out.size(), static_cast<std::size_t>(c.width) * c.band);
    const Ink ink = ink_of(band->out, c.width);
    // No line reaches the last hundredth of the columns, yet a full line spans most of the width.
    EXPECT_LT(ink.last_column, c.width - (c.width + 99) / 100);
    EXPECT_GT(ink.last_column, c.width * 8 / 10);
    // The heading, then one run of rows per line, the last one clear of the band's bottom.
    ASSERT_EQ(ink.runs.size(), static_cast<std::size_t>(c.lines) + 1);
    EXPECT_LT(ink.runs.back().second, c.band - 1);
  }
}

// A file that is not a video makes ffmpeg exit with an error; its own text follows the prefix, and
// no progress event is sent.
TEST_F(RealFfmpeg, AFileItCannotReadFailsWithItsErrorText) {
  write_file(videos() / "broken.webm", "this is no video");
  auto j = job(0.0, 1.0);
  j.input = videos() / "broken.webm";
  Recorded recorded;
  const auto result = bx::process_video(j, recorded.sink());
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), StartsWith("FFmpeg failed: "));
  EXPECT_THAT(result.error(), HasSubstr("Invalid data found when processing input"));
  EXPECT_TRUE(recorded.events.empty());
}

}  // namespace
