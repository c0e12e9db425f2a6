/*
 * Tests the resolver of the application's data, config, log and desktop folders on systems other
 * than macOS. It drives the resolver through HOME, the XDG_*_HOME variables and a user-dirs.dirs
 * file inside a throwaway directory. The Paths fixture unsets those variables before each test and
 * restores them afterwards, so no case sees the caller's environment or another case's settings.
 * When the resolver cannot build a path it is expected to fail with a message naming HOME, and it
 * must never create folders itself.
 */
#include "framework/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifndef __APPLE__

namespace {

namespace fs = std::filesystem;

// Every variable the resolver reads: SetUp saves and unsets each one and TearDown restores it. A
// further variable read by the resolver has to be added here, or it leaks in from the environment.
constexpr const char* kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"};

// Sets the variable for a value and unsets it for nullopt, so an empty string stays distinct from
// an absent variable, which the empty HOME case relies on.
void set_env(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

// Each test starts with every variable the resolver reads unset, and the caller's values come back
// afterwards.
class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      // Absence is recorded as nullopt so that TearDown unsets the variable instead of setting it
      // empty.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the name of a new, unique
    // directory.
    std::string pattern = (fs::temp_directory_path() / "fw-paths-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) set_env(name, value);
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing if the directory is already gone.
    fs::remove_all(root_, ec);
  }

  fs::path root_;

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(Paths, AppDirsFromXdgVariablesOrHome) {
  struct Case {
    const char* name;
    std::optional<std::string> home, data_home, state_home;
    std::optional<std::string> data, log;  // nullopt: an error is expected
  };
  // XDG values count only when absolute and non-empty. HOME is needed only for a location that
  // falls back to it, so the last case fails because the state default needs HOME. In every
  // success case, config is expected to equal data.
  const Case cases[] = {
      {"defaults below HOME", "/h", std::nullopt, std::nullopt, "/h/.local/share/org.example.app",
       "/h/.local/state/org.example.app/logs"},
      {"absolute XDG values", "/h", "/xdg/data", "/xdg/state", "/xdg/data/org.example.app",
       "/xdg/state/org.example.app/logs"},
      {"relative XDG values are ignored", "/h", "data", "./state",
       "/h/.local/share/org.example.app", "/h/.local/state/org.example.app/logs"},
      {"empty XDG values are ignored", "/h", "", "", "/h/.local/share/org.example.app",
       "/h/.local/state/org.example.app/logs"},
      {"no HOME needed when both are set", std::nullopt, "/d", "/s", "/d/org.example.app",
       "/s/org.example.app/logs"},
      {"no HOME", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"empty HOME", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"relative HOME", "home/u", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"no HOME for the state default", std::nullopt, "/d", std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three variables are set or unset on every pass, so no value carries over from one case
    // into the next.
    set_env("HOME", c.home);
    set_env("XDG_DATA_HOME", c.data_home);
    set_env("XDG_STATE_HOME", c.state_home);
    const auto dirs = fw::app_dirs("org.example.app");
    if (!c.data) {
      ASSERT_FALSE(dirs.ok());
      EXPECT_NE(dirs.error().find("HOME"), std::string::npos) << dirs.error();
      continue;
    }
    ASSERT_TRUE(dirs.ok()) << dirs.error();
    EXPECT_EQ(dirs->data, fs::path(*c.data));
    EXPECT_EQ(dirs->config, fs::path(*c.data));
    EXPECT_EQ(dirs->log, fs::path(*c.log));
  }
}

// app_dirs only computes paths: with HOME at the empty temporary folder, nothing may appear
// beneath it.
TEST_F(Paths, CreatesNothing) {
  set_env("HOME", root_.string());
  const auto dirs = fw::app_dirs("org.example.app");
  ASSERT_TRUE(dirs.ok()) << dirs.error();
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(Paths, RefusesIdentifiersThatAreNotOneFolderName) {
  set_env("HOME", "/h");
  // Each refused identifier is not a single child folder name: it is empty, the current or parent
  // directory, or it contains a separator.
  for (const char* identifier : {"", ".", "..", "org/example", "../escape"}) {
    SCOPED_TRACE(identifier);
    EXPECT_FALSE(fw::app_dirs(identifier).ok());
  }
}

// The save dialog opens in the answer, and in the working directory when the answer is no folder:
// so the answer is always a folder that exists, HOME when the named one does not.
TEST_F(Paths, DesktopFromUserDirsOrHome) {
  enum class Config { Default, Xdg, RelativeXdg };
  struct Case {
    const char* name;
    Config config;
    std::optional<std::string> user_dirs;  // nullopt: no file
    std::vector<std::string> folders;      // made before the query
    std::string expected;
  };
  // "~" stands for HOME and "@" for a folder outside it.
  const Case cases[] = {
      {"no file", Config::Default, std::nullopt, {}, "~"},
      {"no file, a Desktop folder", Config::Default, std::nullopt, {"~/Desktop"}, "~/Desktop"},
      {"relative to HOME",
       Config::Default,
       "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n",
       {"~/Bureau"},
       "~/Bureau"},
      {"HOME itself", Config::Default, "XDG_DESKTOP_DIR=\"$HOME\"\n", {"~/Desktop"}, "~"},
      {"HOME with a slash", Config::Default, "XDG_DESKTOP_DIR=\"$HOME/\"\n", {}, "~"},
      {"absolute", Config::Default, "XDG_DESKTOP_DIR=\"@/desk/\"\n", {"@/desk"}, "@/desk"},
      {"named folder missing",
       Config::Default,
       "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n",
       {"~/Desktop"},
       "~"},
      {"named path is a file",
       Config::Default,
       "XDG_DESKTOP_DIR=\"$HOME/.config/user-dirs.dirs\"\n",
       {},
       "~"},
      {"comments and other keys",
       Config::Default,
       "# XDG_DESKTOP_DIR=\"/wrong\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
       "  XDG_DESKTOP_DIR=\"$HOME/My Desk\"\r\n",
       {"~/My Desk", "~/Downloads"},
       "~/My Desk"},
      {"no desktop entry",
       Config::Default,
       "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
       {"~/Downloads"},
       "~"},
      {"escaped quote",
       Config::Default,
       "XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n",
       {"~/a\"b"},
       "~/a\"b"},
      {"unquoted value", Config::Default, "XDG_DESKTOP_DIR=$HOME/Bureau\n", {"~/Bureau"}, "~"},
      {"relative value", Config::Default, "XDG_DESKTOP_DIR=\"Bureau\"\n", {"~/Bureau"}, "~"},
      {"file in XDG_CONFIG_HOME",
       Config::Xdg,
       "XDG_DESKTOP_DIR=\"$HOME/Xdg\"\n",
       {"~/Xdg"},
       "~/Xdg"},
      {"relative XDG_CONFIG_HOME is ignored",
       Config::RelativeXdg,
       "XDG_DESKTOP_DIR=\"$HOME/Dot\"\n",
       {"~/Dot"},
       "~/Dot"},
  };
  const fs::path home = root_ / "home";
  const fs::path outside = root_ / "elsewhere";
  const fs::path xdg_config = root_ / "config";
  // Expands each '~' to the test's home and each '@' to the outside folder, one character at a
  // time, so the same markers work in file text, folder lists and expectations. For example,
  // "~/Bureau" becomes root_/home/Bureau.
  const auto resolve = [&](const std::string& text) {
    std::string out;
    for (const char c : text) {
      if (c == '~') {
        out += home.string();
      } else if (c == '@') {
        out += outside.string();
      } else {
        out += c;
      }
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything from the previous case is removed first, so a folder made for one case cannot
    // satisfy a later one.
    for (const auto& folder : {home, outside, xdg_config}) fs::remove_all(folder);
    fs::create_directories(home);
    for (const auto& folder : c.folders) fs::create_directories(resolve(folder));
    set_env("HOME", home.string());
    // Xdg points XDG_CONFIG_HOME at an absolute folder. RelativeXdg sets it to "cfg", which the
    // resolver must ignore in favour of HOME/.config. Default leaves it unset.
    set_env("XDG_CONFIG_HOME", c.config == Config::Xdg           ? xdg_config.string()
                               : c.config == Config::RelativeXdg ? std::optional<std::string>("cfg")
                                                                 : std::nullopt);
    if (c.user_dirs) {
      // The file is written where the resolver is expected to look: XDG_CONFIG_HOME only when that
      // is absolute, otherwise HOME/.config.
      const fs::path folder = c.config == Config::Xdg ? xdg_config : home / ".config";
      fs::create_directories(folder);
      // The temporary ofstream is flushed and closed at the end of this statement, before
      // desktop_dir reads the file.
      std::ofstream(folder / "user-dirs.dirs") << resolve(*c.user_dirs);
    }
    const auto desktop = fw::desktop_dir();
    // Every case here expects success: with no usable named folder, the answer falls back to HOME.
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    EXPECT_EQ(desktop->string(), resolve(c.expected));
  }
}

// The interface appends the separator and the file name itself.
TEST_F(Paths, DesktopIsAbsoluteWithoutATrailingSeparator) {
  fs::create_directories(root_ / "Desktop");
  // HOME is given with a trailing slash to check that the result still has none.
  set_env("HOME", root_.string() + "/");
  const auto desktop = fw::desktop_dir();
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  EXPECT_EQ(desktop->string(), (root_ / "Desktop").string());
  EXPECT_TRUE(desktop->is_absolute());
}

// The fixture leaves HOME unset, so the desktop cannot be resolved.
TEST_F(Paths, DesktopNeedsHome) { EXPECT_FALSE(fw::desktop_dir().ok()); }

}  // namespace

#endif
