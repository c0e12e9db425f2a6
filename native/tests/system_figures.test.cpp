/*
 * Checks the system figures code from raw kernel text up to the command answers: rounding, turning
 * sampler readings into performance figures, parsing processor, memory and process files,
 * measuring a data folder's disk use, and rendering both records as JSON. A staged process tree
 * under a temporary root lets processor deltas and a vanishing process be driven step by step.
 * Other fixtures create and delete their own temporary folders, named after the test process's id,
 * so parallel test processes do not share a path.
 */
#include "system/system_figures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "fake_app_handle.hpp"
#include "framework/log.hpp"
#include "system/system_sampler.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace sf = quorbis::system_figures;
using testing::StartsWith;

// Binary units: 2^20 bytes, so byte counts divided by kMiB give the megabyte figures below.
constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kGiB = 1024 * kMiB;

TEST(Rounding, HalvesGoAwayFromZero) {
  // Each pair is input and expected result; 0.04 falls to 0.0 and 99.96 carries up to 100.0, and
  // negative halves such as -2.25 move away from zero.
  const std::pair<double, double> tenths[] = {{18.75, 18.8},  {-2.25, -2.3},  {0.04, 0.0},
                                              {99.96, 100.0}, {25.125, 25.1}, {0.0, 0.0}};
  for (const auto& [value, expected] : tenths)
    EXPECT_DOUBLE_EQ(sf::round_to_tenth(value), expected) << value;
  // 16383.49 checks that a value just under a half still rounds down.
  const std::pair<double, double> wholes[] = {
      {4096.5, 4097.0}, {2.5, 3.0}, {-2.5, -3.0}, {16383.49, 16383.0}, {0.4, 0.0}};
  for (const auto& [value, expected] : wholes)
    EXPECT_DOUBLE_EQ(sf::round_to_whole(value), expected) << value;
}

TEST(Performance, FiguresFromReadings) {
  struct Case {
    const char* name;
    sf::Readings readings;
    sf::SystemPerformance expected;
  };
  const std::vector<float> eight = {10, 20, 30.5F, 40, 10, 20, 30.5F, 40};
  // First case: 150 / 8 processors = 18.75, shown as 18.8; 123,456,789 bytes / kMiB ≈ 117.74,
  // shown as 117.7; the eight loads average 201 / 8 = 25.125, shown as 25.1; used 4096.5 MiB of
  // 16384 is about 25.003 %, shown as 25.0; 4096.5 rounds to 4097. In the second case zero total
  // memory gives a 0.0 percentage.
  const std::vector<Case> cases = {
      {"eight processors, own process at 150 % of one",
       {eight, 16 * kGiB, 4 * kGiB + kMiB / 2, quorbis::ProcessReading{150.0, 123'456'789}},
       {18.8, 117.7, 25.1, 25.0, 16384.0, 4097.0}},
      {"no processors known: the process figure is not divided",
       {{}, 0, 0, quorbis::ProcessReading{150.0, 0}},
       {150.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
      {"own process not found",
       {{50.0F}, 2 * kGiB, kGiB, std::nullopt},
       {0.0, 0.0, 50.0, 50.0, 2048.0, 1024.0}},
  };
  for (const Case& c : cases) {
    const sf::SystemPerformance got = sf::performance_from(c.readings);
    EXPECT_DOUBLE_EQ(got.app_cpu_percent, c.expected.app_cpu_percent) << c.name;
    EXPECT_DOUBLE_EQ(got.app_memory_mb, c.expected.app_memory_mb) << c.name;
    EXPECT_DOUBLE_EQ(got.cpu_percent, c.expected.cpu_percent) << c.name;
    EXPECT_DOUBLE_EQ(got.memory_percent, c.expected.memory_percent) << c.name;
    EXPECT_DOUBLE_EQ(got.memory_total_mb, c.expected.memory_total_mb) << c.name;
    EXPECT_DOUBLE_EQ(got.memory_used_mb, c.expected.memory_used_mb) << c.name;
  }
}

TEST(Performance, JsonHasSortedKeysAndFractionParts) {
  const sf::SystemPerformance figures{18.8, 117.7, 25.1, 25.0, 16384.0, 0.0};
  const std::string expected =
      R"({"app_cpu_percent":18.8,"app_memory_mb":117.7,"cpu_percent":25.1,)"
      R"("memory_percent":25.0,"memory_total_mb":16384.0,"memory_used_mb":0.0})";
  EXPECT_EQ(sf::to_json(figures).dump(), expected);
  // The command channel's own JSON type keeps the same text.
  EXPECT_EQ(fw::Json(sf::to_json(figures)).dump(), expected);
}

TEST(Sampler, ParsesTheKernelsFiles) {
  const std::string stat =
      "cpu  40 0 20 100 10 0 0 0 0 0\n"
      "cpu0 10 5 5 60 10 2 3 5 7 0\n"
      "cpu1 30 0 10 40\n"
      "intr 123 4 5\n"
      "cpufreq 1 2 3\n";
  // Only cpuN lines count: the aggregate "cpu" line and the "cpufreq" line are skipped, giving two
  // entries.
  const auto times = quorbis::parse_cpu_times(stat);
  ASSERT_EQ(times.size(), 2U);
  // For cpu0, total sums the first eight fields, 10+5+5+60+10+2+3+5 = 100, and busy is total minus
  // idle and iowait, 100 − 60 − 10 = 30.
  EXPECT_EQ(times[0].total, 100U) << "guest time is already part of user time";
  EXPECT_EQ(times[0].busy, 30U) << "waiting for input/output is idle";
  EXPECT_EQ(times[1].total, 80U);
  EXPECT_EQ(times[1].busy, 40U);

  // Usage is busy delta over total delta: (60−30)/(200−100) = 30 %. Identical readings must give 0
  // rather than dividing by zero.
  EXPECT_FLOAT_EQ(quorbis::cpu_usage_percent({30, 100}, {60, 200}), 30.0F);
  EXPECT_FLOAT_EQ(quorbis::cpu_usage_percent({30, 100}, {30, 100}), 0.0F);

  // Used memory is MemTotal minus MemAvailable: (16384 − 4096) kB.
  const auto memory = quorbis::parse_meminfo(
      "MemTotal:       16384 kB\nMemFree:  1000 kB\nMemAvailable:   4096 kB\nCached: 9 kB\n");
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->total_bytes, 16384U * 1024);
  EXPECT_EQ(memory->used_bytes, (16384U - 4096) * 1024);
  // Without MemAvailable, used is total minus free, buffers, cached and reclaimable: 1000 − 100 −
  // 50 − 200 − 50 = 600 kB. Without MemTotal, parsing fails.
  const auto old_kernel = quorbis::parse_meminfo(
      "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 200 kB\nSReclaimable: 50 kB\n");
  ASSERT_TRUE(old_kernel);
  EXPECT_EQ(old_kernel->used_bytes, 600U * 1024);
  EXPECT_FALSE(quorbis::parse_meminfo("MemFree: 1 kB\n"));

  // The command name holds spaces and parentheses, so fields must be counted after the last ')';
  // utime 250 plus stime 50, the 14th and 15th fields, gives 300.
  EXPECT_EQ(quorbis::parse_process_cpu_ticks(
                "77 (a b) (c)) S 1 77 77 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 1 0 9 1000 30"),
            300U);
  EXPECT_FALSE(quorbis::parse_process_cpu_ticks("77 (short) S 1"));
  // Resident memory is the second statm field, in pages.
  EXPECT_EQ(quorbis::parse_resident_pages("5000 300 20 1 0 400 0\n"), 300U);
}

// A process file system of our own, so processor deltas and a vanishing process can be staged.
class FakeProc : public testing::Test {
 protected:
  // Two processors: cpu0 starts at 10 busy of 100 ticks, cpu1 at 50 of 100; 512 of 2048 kB are
  // available.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("fake-proc-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    write_file(root_ / "stat", "cpu  0 0 0 0\ncpu0 10 0 0 90\ncpu1 50 0 0 50\n");
    write_file(root_ / "meminfo", "MemTotal: 2048 kB\nMemAvailable: 512 kB\n");
    write_file(root_ / "4242" / "stat", "4242 (x) S 1 1 1 0 -1 0 0 0 0 0 100 0 0 0\n");
    write_file(root_ / "4242" / "statm", "10 3 1 1 0 1 0\n");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(FakeProc, ProcessorUseCoversTheIntervalSinceTheLastRefresh) {
  quorbis::SystemSampler sampler(root_);
  EXPECT_EQ(sampler.cpu_usage(), (std::vector<float>{0.0F, 0.0F}))
      << "no tick passed between loading and the first refresh";
  EXPECT_EQ(sampler.total_memory(), 2048U * 1024);
  EXPECT_EQ(sampler.used_memory(), 1536U * 1024);

  // cpu0 gains 50 busy of 100 ticks, giving 50 %; cpu1 gains only idle ticks, giving 0 %.
  write_file(root_ / "stat", "cpu  0 0 0 0\ncpu0 60 0 0 140\ncpu1 50 0 0 150\n");
  sampler.refresh_cpu();
  EXPECT_EQ(sampler.cpu_usage(), (std::vector<float>{50.0F, 0.0F}));

  // Resident size is 3 pages times the real page size, since the sampler converts with the host's
  // page size.
  sampler.refresh_process(4242);
  const auto process = sampler.process(4242);
  ASSERT_TRUE(process);
  EXPECT_EQ(process->memory_bytes, 3U * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(process->cpu_percent, 0.0) << "first reading of a process has no interval";

  // Deleting the process folder stages a process that exits between two refreshes.
  fs::remove_all(root_ / "4242");
  sampler.refresh_process(4242);
  EXPECT_FALSE(sampler.process(4242)) << "a process that has gone is dropped";
}

// Default sampler reads the live machine, so only bounds are checked, not exact values.
TEST(Sampler, ReadsThisMachineAndThisProcess) {
  quorbis::SystemSampler sampler;
  const sf::Readings readings = sf::sample(sampler, static_cast<int>(::getpid()));
  EXPECT_GT(readings.cpu_usage.size(), 0U);
  EXPECT_GT(readings.memory_total_bytes, 0U);
  EXPECT_LE(readings.memory_used_bytes, readings.memory_total_bytes);
  ASSERT_TRUE(readings.process);
  EXPECT_GT(readings.process->memory_bytes, 0U);
}

// Called twice to check that a repeated call gives the same keys and types.
TEST(PerformanceCommand, AnswersSixFloatingPointFiguresFromTheBlockingPool) {
  FakeAppHandle app("performance-test");
  for (int call = 0; call < 2; ++call) {
    const auto answer = sf::get_system_performance(fw::Json::object(), app);
    ASSERT_TRUE(answer) << answer.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer->items()) {
      keys.push_back(key);
      // Every figure must be a float, including one that happens to be whole.
      EXPECT_TRUE(value.is_number_float()) << key;
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"app_cpu_percent", "app_memory_mb", "cpu_percent",
                                        "memory_percent", "memory_total_mb", "memory_used_mb"}));
    EXPECT_GT((*answer)["memory_total_mb"].get<double>(), 0.0);
  }
}

// A data folder with media files, links and subfolders to be measured.
class DataFolder : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("disk-figures-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Only take.webm counts: the nested file, links to a file or folder and the dangling link are all
// skipped.
TEST_F(DataFolder, FolderSizeCountsOnlyRegularFilesDirectlyInside) {
  const fs::path videos = dir_ / "videos";
  write_file(videos / "take.webm", std::string(10, 'v'));
  write_file(videos / "nested" / "big.webm", std::string(5000, 'b'));
  write_file(dir_ / "outside.bin", std::string(7000, 'o'));
  fs::create_symlink(dir_ / "outside.bin", videos / "link.webm");
  fs::create_directory_symlink(videos / "nested", videos / "nested-link");
  fs::create_symlink(dir_ / "gone", videos / "dangling.webm");
  EXPECT_EQ(sf::dir_size(videos), 10U);
  EXPECT_EQ(sf::dir_size(dir_ / "missing"), 0U);
  EXPECT_EQ(sf::dir_size(dir_ / "outside.bin"), 0U) << "a file is not a folder";
}

TEST_F(DataFolder, DiskFiguresOfADataFolder) {
  write_file(dir_ / "videos" / "a.webm", std::string(100, 'a'));
  write_file(dir_ / "videos" / "b.mp4", std::string(23, 'b'));
  write_file(dir_ / "db-target", std::string(4096, 'd'));
  fs::create_symlink(dir_ / "db-target", dir_ / "app.db");
  write_file(dir_ / "app.db-wal", std::string(999, 'w'));

  const auto info = sf::measure_disk_space(dir_);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->videos_bytes, 123U);
  EXPECT_EQ(info->thumbnails_bytes, 0U) << "no thumbnails folder yet";
  // database_bytes follows the app.db link to its 4096-byte target; app.db-wal is ignored, so
  // app_total is 123 + 0 + 4096.
  EXPECT_EQ(info->database_bytes, 4096U) << "the link is followed; side files are not counted";
  EXPECT_EQ(info->app_total_bytes, 123U + 4096U);
  EXPECT_GT(info->disk_total_bytes, 0U);
  EXPECT_LE(info->disk_free_bytes, info->disk_total_bytes);

  // With the link removed, a missing database counts as 0 rather than an error.
  fs::remove(dir_ / "app.db");
  const auto no_database = sf::measure_disk_space(dir_);
  ASSERT_TRUE(no_database);
  EXPECT_EQ(no_database->database_bytes, 0U);
  EXPECT_EQ(no_database->app_total_bytes, 123U);
}

// The error text carries the system's message for the failed volume query.
TEST_F(DataFolder, MissingDataFolderFailsTheVolumeQuery) {
  const auto info = sf::measure_disk_space(dir_ / "not-there");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "Failed to get disk space: No such file or directory");
}

// Unlike the performance record, keys keep field order, and the largest 64-bit value prints in
// full as an unsigned integer.
TEST(DiskFigures, JsonKeepsTheRecordOrder) {
  const sf::DiskSpaceInfo info{1, 2, 3, 6, 18'446'744'073'709'551'615ULL, 5};
  EXPECT_EQ(sf::to_json(info).dump(),
            R"({"videos_bytes":1,"thumbnails_bytes":2,"database_bytes":3,"app_total_bytes":6,)"
            R"("disk_total_bytes":18446744073709551615,"disk_free_bytes":5})");
}

// The command measures the fake handle's data folder; a single 42-byte thumbnail is planted there.
TEST(DiskCommand, MeasuresTheApplicationDataFolder) {
  FakeAppHandle app("disk-command-test");
  const fs::path data = app.dirs().data;
  write_file(data / "thumbnails" / "video-1.jpg", std::string(42, 't'));
  const auto answer = sf::get_disk_space_info(fw::Json::object(), app);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["thumbnails_bytes"], 42U);
  EXPECT_EQ((*answer)["videos_bytes"], 0U);
  // A missing videos folder yields 0 and is not created as a side effect.
  EXPECT_FALSE(fs::exists(data / "videos")) << "measuring creates nothing";
  EXPECT_TRUE((*answer)["disk_free_bytes"].is_number_unsigned());
}

// Both figure commands must be registered and run asynchronously in the command table.
TEST(FiguresCommandTable, BothFiguresCommandsAreAsynchronous) {
  for (const char* name : {"get_system_performance", "get_disk_space_info"}) {
    const quorbis::Command* command = quorbis::find_command(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->mode, quorbis::CommandMode::Async) << name;
  }
}

}  // namespace
