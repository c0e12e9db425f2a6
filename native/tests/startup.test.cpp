#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/run.hpp"

namespace {

namespace fs = std::filesystem;

// Stands in for the database plugin with a refused migration.
class FailingDatabase : public fw::Plugin {
 public:
  std::string name() const override { return "sql"; }
  std::vector<fw::acl::Permission> permissions() const override {
    return {{"default", {}, {}, {}},
            {"allow-load", {}, {}, {}},
            {"allow-execute", {}, {}, {}},
            {"allow-select", {}, {}, {}}};
  }
  fw::Status setup(fw::AppHandle&) override { return fw::make_error("migration 2 was changed"); }
};

// Stands in for a plugin whose permissions the capability names but which is missing.
class Nameless : public fw::Plugin {
 public:
  std::string name() const override { return "other"; }
};

// The start writes its log under the home; the forked start exits without cleaning up, so the
// test removes the home once the start has been watched.
class TemporaryHome {
 public:
  TemporaryHome()
      : home_(fs::temp_directory_path() / ("startup-test-" + std::to_string(::getpid()))) {
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
  }
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;
  ~TemporaryHome() {
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

 private:
  fs::path home_;
};

// Exits with the start's status, plus one when a window backend was asked for.
[[noreturn]] void start_and_exit(fw::Builder builder) {
  bool backend_requested = false;
  fw::RunOptions options;
  options.backend = [&](const fw::Context&, const fw::AppDirs&) {
    backend_requested = true;
    return std::unique_ptr<fw::WindowBackend>();
  };
  const int status = quorbis::start_application(std::move(builder), std::move(options));
  std::exit(status + (backend_requested ? 1 : 0));
}

TEST(StartupDeathTest, PluginSetupFailureExitsWith101BeforeAnyWindow) {
  const TemporaryHome home;
  EXPECT_EXIT(
      start_and_exit(quorbis::make_builder(std::make_unique<FailingDatabase>())),
      testing::ExitedWithCode(101),
      "error while running application: plugin sql failed to set up: migration 2 was changed");
}

TEST(StartupDeathTest, ContextFailureExitsWith101) {
  const TemporaryHome home;
  // Without the database plugin the capability names permissions nobody defines.
  EXPECT_EXIT(start_and_exit(quorbis::make_builder(std::make_unique<Nameless>())),
              testing::ExitedWithCode(101),
              "the generated application context failed during its creation: .*sql:default");
}

}  // namespace
