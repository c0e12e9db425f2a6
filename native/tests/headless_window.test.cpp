/*
 * Tests the headless window backend and the address builder it uses. The address builder is
 * checked against a table covering an origin with a trailing slash, an auth route without a
 * leading slash, and a secret whose reserved characters must be percent-encoded. The backend
 * fixture installs the framework log into a per-process temporary folder before each test and
 * removes it afterwards, so a test can count the log lines a window wrote.
 */
#include "framework/backends/headless_window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/log.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(HeadlessAddress, CarriesThePercentEncodedSecretToTheAuthRoute) {
  struct {
    const char* origin;
    const char* secret;
    const char* auth_path;
    const char* expected;
  } cases[] = {
      {"http://127.0.0.1:5000", "a1B2-_.~", "/__fw/auth",
       "http://127.0.0.1:5000/__fw/auth?secret=a1B2-_.~"},
      {"http://127.0.0.1:5000/", "x+y/z=&w", "/__fw/auth",
       "http://127.0.0.1:5000/__fw/auth?secret=x%2By%2Fz%3D%26w"},
      {"http://127.0.0.1:5000", "s", "login", "http://127.0.0.1:5000/login?secret=s"},
  };
  // The expected addresses hold neither "cookie" nor the empty fields, so only the origin, secret
  // and route shape the result; the second row shows '+', '/', '=' and '&' encoded while the first
  // row's '-', '_', '.' and '~' pass through unchanged.
  for (const auto& c : cases)
    EXPECT_EQ(fw::headless_address({c.origin, "cookie", c.secret, {}, {}}, c.auth_path), c.expected)
        << c.secret;
}

class HeadlessBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    log_dir_ = fs::temp_directory_path() / ("headless_window_test_" + std::to_string(::getpid()));
    fs::remove_all(log_dir_);
    // An ASSERT in SetUp ends the test early if the log cannot be installed, because
    // log_lines_with reads test.log from this folder.
    ASSERT_TRUE(fw::log::install(log_dir_, "test.log").ok());
  }
  void TearDown() override {
    fw::log::uninstall();
    fs::remove_all(log_dir_);
  }
  // Returns the lines of test.log that contain text, in file order; if the file is absent, the
  // first getline fails and the result is empty.
  std::vector<std::string> log_lines_with(const std::string& text) {
    std::ifstream in(log_dir_ / "test.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos) lines.push_back(line);
    return lines;
  }

  fs::path log_dir_;
  boost::asio::io_context loop_;
};

TEST_F(HeadlessBackend, AnnouncesTheAddressOnceAndNeverReportsAClose) {
  std::vector<std::string> announced;
  auto backend = fw::make_headless_backend(
      {[&](std::string address) { announced.push_back(std::move(address)); }});
  backend->create(fw::WindowConfig{});
  bool closed = false;
  const fw::PageAccess access{"http://127.0.0.1:5000", "sid", "abc", {}, {}};
  ASSERT_TRUE(backend->open(loop_, access, [&] { closed = true; }).ok());
  // A second open on the same backend must fail, and the check on announced below shows it
  // announced nothing.
  EXPECT_FALSE(backend->open(loop_, access, [&] { closed = true; }).ok());
  // Running the loop lets any work the backend posted complete before the checks, and even then
  // the close callback must not have run.
  loop_.run();
  backend->shutdown();
  // A repeated shutdown must be harmless.
  backend->shutdown();
  EXPECT_THAT(announced, ElementsAre("http://127.0.0.1:5000/__fw/auth?secret=abc"));
  EXPECT_FALSE(closed);
}

TEST_F(HeadlessBackend, WindowsHaveNoMonitorAndLogTheirShowingOnce) {
  auto backend = fw::make_headless_backend({[](std::string) {}});
  fw::WindowConfig config;
  config.label = "main";
  auto window = backend->create(config);
  auto monitor = window->current_monitor();
  ASSERT_TRUE(monitor.ok());
  EXPECT_FALSE(monitor->has_value()) << "so fitting to the monitor does nothing";
  EXPECT_TRUE(window->has_webview());

  EXPECT_FALSE(window->shown());
  ASSERT_TRUE(window->show().ok());
  // Showing twice still succeeds, but the count of exactly one matching log line below proves only
  // the first show logs.
  ASSERT_TRUE(window->show().ok());
  EXPECT_TRUE(window->shown());
  const auto lines = log_lines_with("shown");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("[fw::window][INFO] Window \"main\" shown"));
}

}  // namespace
