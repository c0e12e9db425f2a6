/*
 * Tests the process logger in fw::log. format_record turns a time, target, level and message into
 * one bracketed UTC record. install opens a log file in a directory it creates, and records logged
 * before that are dropped. At install, an existing file over 40000 bytes is started afresh.
 * Records from many threads land as whole lines, and quoted wraps a path in quotes with escapes.
 * The LogFile fixture gives each test its own folder and uninstalls the logger before deleting
 * that folder.
 */
#include "framework/log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class LogFile : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name in the folder name keep parallel runs and separate tests apart;
    // remove_all clears anything left by an earlier run that stopped early.
    dir_ = fs::temp_directory_path() / ("log-test-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override {
    // Uninstalling first closes the file, so the folder can be removed and the next test starts
    // with no logger installed.
    fw::log::uninstall();
    fs::remove_all(dir_);
  }
  static std::string read(const fs::path& path) {
    // Binary mode compares exactly the bytes the logger wrote, with no newline translation.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST(LogRecord, FormatIsDateTimeTargetLevelMessageInUtc) {
  // 2024-03-05 07:08:09 UTC
  const auto when = std::chrono::system_clock::from_time_t(1709622489);
  EXPECT_EQ(fw::log::format_record(when, "quorbis_lib::storage", fw::log::Level::Warn, "hello"),
            "[2024-03-05][07:08:09][quorbis_lib::storage][WARN] hello");
  // An empty message still leaves the single space after the level bracket.
  EXPECT_EQ(fw::log::format_record(when, "t", fw::log::Level::Trace, ""), "[2024-03-05][07:08:09][t][TRACE] ");
}

TEST_F(LogFile, RecordsBeforeInstallAreDiscarded) {
  fw::log::info("early", "never written");
  ASSERT_TRUE(fw::log::install(dir_, "Product.log"));
  fw::log::info("late", "written");
  const std::string text = read(dir_ / "Product.log");
  EXPECT_EQ(text.find("never written"), std::string::npos);
  // The pattern is anchored at both ends, so the file must hold exactly one record ending in a
  // newline; the early record left no trace.
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[late\]\[INFO\] written\n$)")));
}

TEST_F(LogFile, SizeLimitAppliesOnlyAboveFortyThousandBytesAtStart) {
  // 40000 and 40001 bytes sit on either side of the limit: the first file is appended to, while
  // one byte more makes install start the file afresh.
  for (const std::uintmax_t size : {std::uintmax_t{40000}, std::uintmax_t{40001}}) {
    fs::create_directories(dir_);
    const auto path = dir_ / "Product.log";
    { std::ofstream(path, std::ios::binary) << std::string(size, 'x'); }
    ASSERT_TRUE(fw::log::install(dir_, "Product.log"));
    fw::log::info("t", "after");
    // Uninstalling within each pass lets the next install open the newly written file.
    fw::log::uninstall();
    const std::string text = read(path);
    if (size == 40000) {
      EXPECT_EQ(text.substr(0, 40000), std::string(40000, 'x')) << "a file of exactly the limit is kept";
      EXPECT_NE(text.find("after"), std::string::npos);
    } else {
      EXPECT_EQ(text.find('x'), std::string::npos) << "a larger file begins afresh";
      EXPECT_NE(text.find("after"), std::string::npos);
    }
    fs::remove_all(dir_);
  }
}

TEST_F(LogFile, InstallCreatesTheDirectoryWithParents) {
  const auto nested = dir_ / "a" / "b";
  ASSERT_TRUE(fw::log::install(nested, "Product.log"));
  EXPECT_TRUE(fs::exists(nested / "Product.log"));
  EXPECT_EQ(fw::log::file_path(), nested / "Product.log");
}

TEST_F(LogFile, ConcurrentRecordsAreWrittenWhole) {
  ASSERT_TRUE(fw::log::install(dir_, "Product.log"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      // Each thread writes 200 records of 100 copies of its own letter, so 8 × 200 = 1600 lines
      // are expected.
      for (int i = 0; i < 200; ++i) fw::log::info("t", std::string(100, static_cast<char>('a' + t)));
    });
  for (auto& thread : threads) thread.join();
  std::istringstream lines(read(dir_ / "Product.log"));
  std::string line;
  int count = 0;
  // The back-reference needs all 100 characters to repeat the first letter, so text from two
  // threads mixed into one line fails the match.
  const std::regex whole(R"(^\[[^\]]+\]\[[^\]]+\]\[t\]\[INFO\] ([a-h])\1{99}$)");
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
  }
  EXPECT_EQ(count, 1600);
}

TEST(LogQuoted, PathsAreQuotedWithSpecialsEscaped) {
  EXPECT_EQ(fw::log::quoted("/tmp/a b/c.txt"), "\"/tmp/a b/c.txt\"");
  // Inside the outer quotes a quote becomes \" and a line feed becomes the two characters \n.
  EXPECT_EQ(fw::log::quoted("/tmp/\"q\"\n"), "\"/tmp/\\\"q\\\"\\n\"");
}

}  // namespace
