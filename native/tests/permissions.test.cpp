/*
 * Tests which page calls the built application lets through. These are names the capability
 * refuses, granted commands answered by the dispatcher, a granted name no command answers, and
 * plugin commands that are unavailable or reach their plugin. The PageCalls fixture builds one
 * application per suite against a temporary HOME and turns each asynchronous answer into a value
 * through a promise. The ResolvedPermissions tests resolve the access list directly. They check
 * the exact set of own commands the main window gets, that a deny outweighs an allow, and that
 * naming an unknown permission fails resolution.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>

#include "app/app_config.hpp"
#include "app/context.hpp"
#include "app/dispatcher.hpp"
#include "app/run.hpp"

namespace {

namespace fs = std::filesystem;

// One answer from invoke: whether it succeeded, and its payload, which holds the error text on
// refusal.
struct Answer {
  bool ok = false;
  fw::Json payload;
};

// A built application (plugins set up against a temporary home) whose page calls are answered
// synchronously or through the runtime.
class PageCalls : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the folder name keeps test processes running side by side from sharing a
    // home. The XDG data and state variables are removed so that those defaults fall under this
    // HOME.
    home_ = fs::temp_directory_path() / ("permissions-test-" + std::to_string(::getpid()));
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
    auto builder = quorbis::make_builder();
    // The context comes from the builder's own plugin manifests, so the access list is the one the
    // real build uses.
    auto app = builder.build(quorbis::build_app_context(builder.plugin_manifests()), {});
    ASSERT_TRUE(app) << app.error();
    // The app is taken out of its owning pointer and kept as a raw static so every test in the
    // suite shares it. TearDownTestSuite deletes it before removing the home folder.
    app_ = std::move(app).value().release();
  }
  static void TearDownTestSuite() {
    delete app_;
    fs::remove_all(home_);
  }

  // Blocks on the future until the resolver runs, so this works whether invoke answers at once or
  // later on another thread. The resolver must run exactly once: if it never runs, get waits
  // forever, and a second set_value throws.
  static Answer call(const std::string& command, fw::Json args = fw::Json::object()) {
    std::promise<Answer> promise;
    auto future = promise.get_future();
    app_->invoke(fw::Invocation{command, std::move(args)},
                 fw::Resolver([&promise](bool ok, fw::Json payload) {
                   promise.set_value({ok, std::move(payload)});
                 }));
    return future.get();
  }

  static inline fs::path home_;
  static inline fw::App* app_ = nullptr;
};

TEST_F(PageCalls, RefusedNamesNeverReachTheCommand) {
  // The list mixes commands without a grant, a name differing from a granted one only in case, an
  // unknown name and an unknown plugin command. Each must be refused with the same ACL text.
  for (const std::string name :
       {"test_command", "is_debug_build", "test_logging", "write_test_log",
        "test_save_file_thumbnail", "test_save_file_video", "Greet",
        "nonexistent_test_command_that_does_not_exist", "plugin:fs|nope"}) {
    // Standard output is captured so the test can show the test command never ran, not only that
    // the answer was a refusal.
    testing::internal::CaptureStdout();
    const Answer answer = call(name);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.payload, "Command " + name + " not allowed by ACL");
    EXPECT_EQ(printed.find("test_command called"), std::string::npos) << name;
  }
}

TEST_F(PageCalls, GrantedCommandsAreAnsweredByTheDispatcher) {
  const Answer answer = call("greet", {{"name", "Ada"}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  // Only the start of the greeting is pinned, so text after it may change.
  EXPECT_TRUE(answer.payload.get<std::string>().starts_with("Hello, Ada!"));

  const Answer missing = call("greet");
  EXPECT_FALSE(missing.ok);
  // A missing argument is rejected by the dispatcher with a message naming both the command and
  // the key.
  EXPECT_EQ(missing.payload,
            "invalid args `name` for command `greet`: command greet missing required key name");
}

TEST_F(PageCalls, GrantedNameUnknownToTheDispatcherIsNotFound) {
  // The real capability grants no such name, so grant one that no command answers to.
  auto builder = quorbis::make_builder();
  auto manifests = builder.plugin_manifests();
  // Adds a manifest with an empty name whose permission allow-frobnicate grants the single command
  // frobnicate. The capability below gives only that permission to the main window.
  manifests.push_back({"", {{"allow-frobnicate", {"frobnicate"}, {}, {}}}});
  auto acl =
      fw::acl::Resolved::resolve(manifests, {{"test", {"main"}, true, {"allow-frobnicate"}}});
  ASSERT_TRUE(acl) << acl.error();
  auto app =
      builder.build(fw::Context{quorbis::make_app_config(), std::move(acl).value(), nullptr}, {});
  ASSERT_TRUE(app) << app.error();
  // Guards the premise: if a frobnicate command existed, the not-found answer below would no
  // longer test this path.
  ASSERT_EQ(quorbis::find_command("frobnicate"), nullptr);

  Answer answer;
  // answer is read right after invoke returns, so this relies on a not-found call being answered
  // synchronously on this thread.
  app.value()->invoke(fw::Invocation{"frobnicate", fw::Json::object()},
                      fw::Resolver([&answer](bool ok, fw::Json payload) {
                        answer = {ok, std::move(payload)};
                      }));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "Command frobnicate not found");
}

// The page may call the dialog plugin's open command, which nothing here offers: it is refused
// with a text that says so rather than with a made-up answer. (The unfinished plugins' commands
// are all out of the capability's reach.)
TEST_F(PageCalls, APluginCommandThatIsNotOfferedSaysItIsNotAvailable) {
  const Answer answer = call("plugin:dialog|open");
  EXPECT_FALSE(answer.ok) << answer.payload;
  EXPECT_NE(answer.payload.get<std::string>().find("not available"), std::string::npos);
}

TEST_F(PageCalls, TheUpdateCheckIsGrantedAndReachesTheUpdater) {
  // Without a feed to answer (the default build has no release key and no feed runs here) the
  // updater itself refuses; neither the permission check nor a stub does.
  const Answer answer = call("plugin:updater|check");
  // A refusal is still expected. The checks below only make sure it is neither the ACL refusal nor
  // the unavailable-plugin text.
  ASSERT_FALSE(answer.ok) << answer.payload;
  const std::string text = answer.payload.get<std::string>();
  EXPECT_EQ(text.find("not allowed by ACL"), std::string::npos) << text;
  EXPECT_EQ(text.find("not available"), std::string::npos) << text;
}

TEST(ResolvedPermissions, MainWindowGetsExactlyTheTwentyTwoOwnCommands) {
  auto builder = quorbis::make_builder();
  const fw::Context context = quorbis::build_app_context(builder.plugin_manifests());
  const std::vector<std::string> granted_own = {"greet",
                                                "log_to_file",
                                                "log_console",
                                                "check_test_trigger",
                                                "get_recent_logs",
                                                "save_video_file",
                                                "get_video_file",
                                                "get_video_path",
                                                "delete_video_file",
                                                "export_video",
                                                "save_thumbnail_file",
                                                "get_thumbnail_file",
                                                "get_thumbnail_path",
                                                "delete_thumbnail_file",
                                                "copy_file",
                                                "start_batch_export",
                                                "get_settings",
                                                "update_settings",
                                                "update_setting",
                                                "reveal_file_in_finder",
                                                "get_disk_space_info",
                                                "get_system_performance"};
  std::vector<std::string> own;
  // Plugin commands are filtered out here and checked one by one below. The remaining names are
  // compared as they come with the sorted list, so granted is expected to return them sorted.
  for (const auto& command : context.acl.granted("main"))
    if (!command.starts_with("plugin:")) own.push_back(command);
  std::vector<std::string> expected = granted_own;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(own, expected);

  // Each plugin call the page relies on must be allowed for the main window with the flag set to
  // true.
  for (const char* plugin_call :
       {"plugin:window|show", "plugin:event|listen", "plugin:sql|load", "plugin:sql|select",
        "plugin:sql|execute", "plugin:dialog|save", "plugin:updater|check",
        "plugin:process|restart", "plugin:opener|open_url", "plugin:path|desktop_dir"})
    EXPECT_TRUE(context.acl.allowed("main", true, plugin_call)) << plugin_call;
  // A window other than main gets nothing, and with the flag false, meaning a remote page, even a
  // granted command is refused.
  EXPECT_FALSE(context.acl.allowed("other", true, "greet"));
  EXPECT_FALSE(context.acl.allowed("main", false, "greet")) << "remote pages get nothing";
}

TEST(ResolvedPermissions, DenyWinsOverAllow) {
  const std::vector<fw::acl::Manifest> manifests = {
      {"", {{"allow-a", {"a"}, {}, {}}, {"deny-a", {}, {"a"}, {}}}}};
  auto resolved =
      fw::acl::Resolved::resolve(manifests, {{"c", {"main"}, true, {"allow-a", "deny-a"}}});
  ASSERT_TRUE(resolved);
  EXPECT_FALSE(resolved->allowed("main", true, "a"));
}

TEST(ResolvedPermissions, UnknownPermissionFailsResolution) {
  // The error text must name the permission that could not be found.
  auto resolved = fw::acl::Resolved::resolve({}, {{"c", {"main"}, true, {"allow-nothing"}}});
  ASSERT_FALSE(resolved);
  EXPECT_NE(resolved.error().find("allow-nothing"), std::string::npos);
}

}  // namespace
