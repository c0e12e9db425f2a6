/*
 * Tests how exported takes are named and archived. generate_export_filename turns a take's
 * exercise name and millisecond timestamp into a sanitised, UTC-stamped ".mp4" name within
 * max_entry_name_bytes. export_entry_names numbers names that repeat, in take order. dos_date_time
 * packs a time point for the archive. create_zip_file writes the takes and then
 * "exercise-notes.md". Archives are read back with minizip and checked with the external unzip and
 * python3 readers.
 */
#include "export/export_archive.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "framework/process.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace bx = quorbis::batch_export;
using namespace std::chrono;
using testing::ElementsAre;
using testing::MatchesRegex;

// Milliseconds since the epoch for a UTC calendar time, built from chrono days with no time zone
// involved.
std::int64_t utc_ms(int y, unsigned m, unsigned d, int hh, int mm, int ss, int ms = 0) {
  const sys_days day = year_month_day{year{y}, month{m}, std::chrono::day{d}};
  return duration_cast<milliseconds>(day.time_since_epoch() + hours(hh) + minutes(mm) +
                                     seconds(ss) + milliseconds(ms))
      .count();
}

system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return system_clock::time_point(milliseconds(utc_ms(y, m, d, hh, mm, ss)));
}

// Fills only the fields that naming uses.
bx::VideoExportData take(std::string exercise, std::int64_t timestamp) {
  bx::VideoExportData t;
  t.exercise_name = std::move(exercise);
  t.timestamp = timestamp;
  return t;
}

TEST(GenerateExportFilename, SanitisesTheExerciseAndStampsTheUtcStart) {
  const auto march = utc_ms(2026, 3, 7, 10, 15, 0);
  // Spaces and punctuation become hyphens, and then one left-to-right pass turns each "--" into
  // "-". Three spaces give "---", which becomes "--". A trailing ")" leaves a trailing hyphen. A
  // timestamp of -1500 ms truncates to -1 s, one second before the epoch, and 999 ms is dropped,
  // not rounded.
  const std::vector<std::tuple<std::string, std::int64_t, std::string>> cases = {
      {"Knee Bend (Left)", march, "knee-bend-left-_2026-03-07_101500.mp4"},
      {"Push-Ups (Wall)", utc_ms(2026, 1, 5, 8, 9, 10), "push-ups-wall-_2026-01-05_080910.mp4"},
      {"\u00dcbung 1", march, "\u00fcbung-1_2026-03-07_101500.mp4"},
      {"a   b", march, "a--b_2026-03-07_101500.mp4"},  // one pass over "--"
      {"a----b", march, "a--b_2026-03-07_101500.mp4"},
      {"Sit/Stand: 5\u00d7", march, "sit-stand-5-_2026-03-07_101500.mp4"},
      {"under_score", march, "under_score_2026-03-07_101500.mp4"},
      // Full lower-case mapping (a final sigma), numbers of any script kept.
      {"\u039f\u0394\u039f\u03a3", march, "\u03bf\u03b4\u03bf\u03c2_2026-03-07_101500.mp4"},
      {"x\u00b2 \u0663", march, "x\u00b2-\u0663_2026-03-07_101500.mp4"},
      {"", 0, "_1970-01-01_000000.mp4"},
      {"z", utc_ms(2026, 3, 7, 23, 59, 59, 999), "z_2026-03-07_235959.mp4"},
      {"z", -1500, "z_1969-12-31_235959.mp4"},  // whole seconds toward zero
  };
  for (const auto& [exercise, timestamp, name] : cases)
    EXPECT_EQ(bx::generate_export_filename(take(exercise, timestamp)), name) << exercise;
}

TEST(GenerateExportFilename, AStartBeyondTheCalendarTakesTheCurrentTime) {
  // The largest int64 millisecond count lies beyond the calendar, so the current time is stamped
  // instead. The test checks only the shape and the current UTC year, which follows "z_" at offset
  // 2.
  const auto name =
      bx::generate_export_filename(take("z", std::numeric_limits<std::int64_t>::max()));
  const std::time_t now = system_clock::to_time_t(system_clock::now());
  std::tm today{};
  gmtime_r(&now, &today);
  EXPECT_THAT(name, MatchesRegex("z_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}\\.mp4"));
  EXPECT_EQ(name.substr(2, 4), std::to_string(today.tm_year + 1900));
}

TEST(ExportEntryNames, AreUniqueWithinTheArchiveInTheOrderOfTheTakes) {
  const auto march = utc_ms(2026, 3, 7, 10, 15, 0);
  const auto second_later = utc_ms(2026, 3, 7, 10, 15, 1);
  struct Case {
    std::string what;
    std::vector<bx::VideoExportData> takes;
    std::vector<std::string> names;
  };
  // The first take keeps the plain name, and later takes get "-2", "-3" before ".mp4". Takes
  // within the same second collide. Names are compared after sanitising, so "Knee (Left)" and
  // "knee left " clash.
  const std::vector<Case> cases = {
      {"distinct names stay as they are",
       {take("Squat", march), take("Squat", second_later), take("Lunge", march)},
       {"squat_2026-03-07_101500.mp4", "squat_2026-03-07_101501.mp4",
        "lunge_2026-03-07_101500.mp4"}},
      {"the later takes of one second get a suffix",
       {take("Squat", march), take("Lunge", march), take("Squat", march + 400),
        take("Squat", march + 999)},
       {"squat_2026-03-07_101500.mp4", "lunge_2026-03-07_101500.mp4",
        "squat_2026-03-07_101500-2.mp4", "squat_2026-03-07_101500-3.mp4"}},
      {"names that sanitise alike count as the same",
       {take("Knee (Left)", march), take("knee left ", march)},
       {"knee-left-_2026-03-07_101500.mp4", "knee-left-_2026-03-07_101500-2.mp4"}},
      {"no takes", {}, {}},
  };
  for (const auto& c : cases)
    EXPECT_THAT(bx::export_entry_names(c.takes), testing::ElementsAreArray(c.names)) << c.what;
}

// Concatenates text times times.
std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// An exercise name of 100 characters can be 300 bytes; every entry, and the comment file each
// take's conversion writes beside it under the same stem, must still fit one name (255 bytes).
TEST(GenerateExportFilename, ALongNameIsCutBetweenGraphemesToFitTheFileSystem) {
  const auto march = utc_ms(2026, 3, 7, 10, 15, 0);
  const std::string stamp = "_2026-03-07_101500.mp4";
  // 255 bytes less the 8 that ".comment.txt" adds to a name ending ".mp4".
  ASSERT_EQ(bx::max_entry_name_bytes(), 247u);
  // The stamp is 22 bytes, which leaves 247 - 22 = 225 for the exercise.
  const std::size_t room = 247 - stamp.size();      // 225 bytes for the exercise
  const std::string hebrew = "\u05e9\u05b8\u05c1";  // shin, qamats, shin dot: one grapheme
  // Worked cuts: 75 three-byte characters fill 225 exactly. 37 six-byte pairs make 222, where 38
  // would make 228. The Arabic name keeps 2 + 44 * 5 = 222 bytes. The emoji give five one-byte
  // hyphens, then 73 * 3 = 219 bytes, 224 in all. 100 two-byte letters, 200 bytes, fit uncut.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"Chinese", repeated("\u6df1", 100), repeated("\u6df1", 75)},
      // A consonant and its vowel sign (6 bytes) stay together: 37 of them, not 37 and a half.
      {"Devanagari with vowel signs", repeated("\u0915\u093f", 50), repeated("\u0915\u093f", 37)},
      {"Hebrew with points", repeated(hebrew, 40), repeated(hebrew, 37)},
      {"Arabic with vowel marks", "\u0628" + repeated("\ufee3\u064e", 50),
       "\u0628" + repeated("\ufee3\u064e", 44)},
      // Emoji are not letters: a flag, a family and a keycap each fold to hyphens.
      {"emoji and Chinese",
       "\U0001f1e9\U0001f1ea \U0001f468\u200d\U0001f469\u200d\U0001f467 " + repeated("\u6df1", 80),
       "-----" + repeated("\u6df1", 73)},
      {"a name that fits", repeated("\u05d0", 100), repeated("\u05d0", 100)},
  };
  for (const auto& [what, exercise, kept] : cases) {
    SCOPED_TRACE(what);
    const std::string name = bx::generate_export_filename(take(exercise, march));
    EXPECT_EQ(name, kept + stamp);
    EXPECT_LE(kept.size(), room);
  }
}

TEST(ExportEntryNames, ANumberedNameOfALongExerciseStillFits) {
  const auto march = utc_ms(2026, 3, 7, 10, 15, 0);
  // Each pair is 6 bytes. The first name keeps 37 pairs plus one character, 225 bytes. The
  // numbered names need 2 more bytes for "-2", so that character is dropped, leaving 222 + 24 =
  // 246 bytes, within 247.
  const std::string exercise = repeated("\u6df1\u8e72", 50);  // 300 bytes
  const auto names = bx::export_entry_names(
      {take(exercise, march), take(exercise, march + 300), take(exercise, march + 600)});
  EXPECT_THAT(names, ElementsAre(repeated("\u6df1\u8e72", 37) + "\u6df1_2026-03-07_101500.mp4",
                                 repeated("\u6df1\u8e72", 37) + "_2026-03-07_101500-2.mp4",
                                 repeated("\u6df1\u8e72", 37) + "_2026-03-07_101500-3.mp4"));
  for (const auto& name : names) EXPECT_LE(name.size(), bx::max_entry_name_bytes());
}

TEST(DosDateTime, PacksTheDateAndTwoSecondStepsWithinItsYears) {
  // Date in the high 16 bits as (year - 1980) << 9 | month << 5 | day, and time as hour << 11 |
  // minute << 5 | seconds / 2. Five seconds pack as 2, and year 2107 as 127, the last that fits.
  constexpr std::uint32_t kEarliest = 0x00210000;  // 1980-01-01 00:00:00
  const std::vector<std::pair<system_clock::time_point, std::uint32_t>> cases = {
      {utc(2026, 3, 7, 10, 15, 5),
       (((46u << 9) | (3u << 5) | 7u) << 16) | (10u << 11) | (15u << 5) | 2u},
      {utc(2107, 12, 31, 23, 59, 59),
       (((127u << 9) | (12u << 5) | 31u) << 16) | (23u << 11) | (59u << 5) | 29u},
      {utc(1980, 1, 1, 0, 0, 1), kEarliest},
      {utc(1979, 12, 31, 23, 59, 59), kEarliest},
      {utc(2108, 1, 1, 0, 0, 0), kEarliest},
  };
  for (const auto& [when, packed] : cases) EXPECT_EQ(bx::dos_date_time(when), packed);
}

// The fields of each entry as minizip reports them, with the content decompressed.
struct ReadEntry {
  std::string name;
  std::string content;
  int method = 0;
  unsigned long flag = 0;
  unsigned long version_made_by = 0;
  unsigned long external_fa = 0;
  unsigned long dos_date = 0;
};

// Reads the archive back with the library's own reader.
std::vector<ReadEntry> read_archive(const fs::path& archive) {
  std::vector<ReadEntry> entries;
  unzFile zip = unzOpen64(archive.c_str());
  EXPECT_NE(zip, nullptr);
  if (zip == nullptr) return entries;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    // 512 bytes holds any name up to the 247-byte entry limit.
    char name[512];
    EXPECT_EQ(unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0),
              UNZ_OK);
    ReadEntry entry{name,        "",           static_cast<int>(info.compression_method),
                    info.flag,   info.version, info.external_fa,
                    info.dosDate};
    EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
    char buffer[65536];
    // Reads until unzReadCurrentFile returns 0 at the end, or a negative value on an error.
    for (int n; (n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0;)
      entry.content.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK);  // also checks the CRC
    entries.push_back(std::move(entry));
  }
  unzClose(zip);
  return entries;
}

std::string noise(std::size_t size) {
  // A fixed seed gives the same bytes every run, and random bytes do not compress.
  std::mt19937 gen(7);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(gen() & 0xff);
  return bytes;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The entry names as another reader gives them: Info-ZIP's listing, and Python's zipfile, which
// takes a name for UTF-8 only when the entry carries the flag and reads it as CP437 otherwise.
std::vector<std::string> names_read_by(const std::string& reader, const fs::path& archive) {
  // "unzip -Z1" lists one name per line. The Python script writes each name as UTF-8 bytes, so a
  // name it read as CP437 shows up changed.
  const auto listed =
      reader == "unzip"
          ? fw::process::run({"unzip", {"-Z1", archive.string()}})
          : fw::process::run({"python3",
                              {"-c",
                               "import sys, zipfile\n"
                               "names = zipfile.ZipFile(sys.argv[1]).namelist()\n"
                               "sys.stdout.buffer.write(''.join(n + '\\n' for n in names)"
                               ".encode('utf-8'))",
                               archive.string()}});
  EXPECT_TRUE(listed.ok() && listed->status.success())
      << reader << ": " << (listed ? listed->err : listed.error());
  return listed ? lines_of(listed->out) : std::vector<std::string>();
}

bool unzip_accepts(const fs::path& archive) {
  // "unzip -tq" tests every entry and reports only through its exit status.
  const auto checked = fw::process::run({"unzip", {"-tq", archive.string()}});
  return checked.ok() && checked->status.success();
}

class CreateZipFile : public testing::Test {
 protected:
  // The per-process folder is cleared before each test in case an earlier run left it behind, and
  // again afterwards.
  void SetUp() override {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_ = fs::temp_directory_path() / ("quorbis-archive-" + std::to_string(::getpid()));
  fs::path archive_ = dir_ / "mar-07-2026.zip";
};

TEST_F(CreateZipFile, HoldsTheTakesThenTheNotesEachDeflatedAsRegularFiles) {
  // One incompressible take and one of a single repeated byte, so the size check below can tell
  // whether compression happened.
  const std::string first = noise(200'000);
  const std::string second(100'000, 'v');
  write_file(dir_ / "a.mp4", first);
  write_file(dir_ / "b.mp4", second);
  const std::string notes = "# Exercise notes\n\n\u00dcbung 1 \u2014 done\n";
  const std::string umlaut_name = "\u00fcbung-1_2026-03-07_101600.mp4";

  // The archive's time must fall between these two packed times, taken just before and just after
  // writing.
  const auto before = bx::dos_date_time(system_clock::now());
  const auto written = bx::create_zip_file(
      archive_, {{dir_ / "a.mp4", "squat_2026-03-07_101500.mp4"}, {dir_ / "b.mp4", umlaut_name}},
      notes);
  const auto after = bx::dos_date_time(system_clock::now());
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_TRUE(unzip_accepts(archive_));

  const auto entries = read_archive(archive_);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "squat_2026-03-07_101500.mp4");
  EXPECT_EQ(entries[1].name, umlaut_name);
  EXPECT_EQ(entries[2].name, "exercise-notes.md");
  EXPECT_EQ(entries[0].content, first);
  EXPECT_EQ(entries[1].content, second);
  EXPECT_EQ(entries[2].content, notes);
  // Bit 0x800 marks a UTF-8 name. Only the non-ASCII name carries it, and the two other readers
  // still agree on all three names.
  EXPECT_EQ(entries[0].flag & 0x800, 0u);
  EXPECT_EQ(entries[1].flag & 0x800, 0x800u);
  EXPECT_EQ(entries[2].flag & 0x800, 0u);
  for (const char* reader : {"unzip", "python3"})
    EXPECT_THAT(names_read_by(reader, archive_),
                ElementsAre("squat_2026-03-07_101500.mp4", umlaut_name, "exercise-notes.md"))
        << reader;
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.method, Z_DEFLATED);
    EXPECT_EQ(entry.flag & 0x1, 0u);  // not encrypted
    // Made by Unix (3 in the high byte), with a regular file mode of 0644 in the high 16 bits of
    // the external attributes.
    EXPECT_EQ(entry.version_made_by >> 8, 3u);
    EXPECT_EQ(entry.external_fa >> 16, 0100644u);
    EXPECT_GE(entry.dos_date, before);
    EXPECT_LE(entry.dos_date, after);
    EXPECT_EQ(entry.dos_date, entries[0].dos_date);  // one time for the whole archive
  }
  // The repeated bytes really were compressed, and no Zip64 record was written.
  const std::string raw = read_file(archive_);
  // The noise cannot shrink, so a total under first + second/10 means the repeated take was
  // compressed.
  EXPECT_LT(raw.size(), first.size() + second.size() / 10);
  // "PK\x06\x06" is the Zip64 end-of-central-directory signature.
  EXPECT_EQ(raw.find(std::string("PK\x06\x06", 4)), std::string::npos);
}

TEST_F(CreateZipFile, WithoutTakesHoldsOnlyTheNotesEvenWhenEmpty) {
  write_file(archive_, noise(50'000));  // an earlier archive of the same day is replaced
  // Empty notes still become an entry, and the notes entry is deflated like the rest.
  ASSERT_TRUE(bx::create_zip_file(archive_, {}, "").ok());
  EXPECT_TRUE(unzip_accepts(archive_));
  const auto entries = read_archive(archive_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "exercise-notes.md");
  EXPECT_EQ(entries[0].content, "");
  EXPECT_EQ(entries[0].method, Z_DEFLATED);
}

TEST_F(CreateZipFile, FailuresNameTheStepAndTheCause) {
  write_file(dir_ / "a.mp4", "video");
  fs::create_directories(dir_ / "folder.mp4");
  { std::ofstream huge(dir_ / "huge.mp4"); }
  fs::resize_file(dir_ / "huge.mp4", 0xFFFFFFFFull);  // sparse: nothing is really written

  // A missing second entry fails the whole call even after the first was added. A file of
  // 0xFFFFFFFF bytes is refused with the Zip64 message.
  const std::vector<std::tuple<fs::path, std::vector<bx::ArchiveEntry>, std::string>> cases = {
      {dir_ / "missing" / "x.zip", {}, "Failed to create zip file: No such file or directory"},
      {archive_,
       {{dir_ / "a.mp4", "a.mp4"}, {dir_ / "gone.mp4", "gone.mp4"}},
       "Failed to read video file: No such file or directory"},
      {archive_,
       {{dir_ / "folder.mp4", "folder.mp4"}},
       "Failed to read video file: Is a directory"},
      {archive_,
       {{dir_ / "huge.mp4", "huge.mp4"}},
       "Failed to write video to zip: the file is 4 GiB or larger, which needs Zip64 extensions"},
  };
  for (const auto& [archive, entries, error] : cases) {
    // Every case passes the same notes, and the error text is compared in full.
    const auto result = bx::create_zip_file(archive, entries, "notes");
    ASSERT_FALSE(result.ok()) << error;
    EXPECT_EQ(result.error(), error);
  }
}

}  // namespace
