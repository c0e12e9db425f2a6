// The desktop's dialogs over the real app window: the application as `quorbis` runs it (its
// plugins, configuration and Chromium window) under a private X server, with GTK's dialogs
// answered by key presses that xdotool sends, as a user would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/context.hpp"
#include "app/run.hpp"
#include "framework/granted_paths.hpp"
#include "framework/process.hpp"

// Brings Xlib, whose macros clash with ordinary names: it goes last.
#include "private_x_server.hpp"

namespace {

namespace fs = std::filesystem;

// Only ends a test that hangs (a dialog that never took the keys); nothing is timed.
constexpr auto kHangGuard = std::chrono::seconds(90);

bool have(const std::string& program) {
  return fw::process::run({"sh", {"-c", "command -v \"$0\"", program}})->status.success();
}

std::string xdotool(std::vector<std::string> args) {
  auto ran = fw::process::run({"xdotool", std::move(args)});
  return ran && ran->status.success() ? ran->out : std::string();
}

// The first shown window with exactly this title, polled until it is there.
std::string wait_for_window(const std::string& title) {
  const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
  while (std::chrono::steady_clock::now() < give_up) {
    const std::string found = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
    if (!found.empty()) return found.substr(0, found.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// The window WM_TRANSIENT_FOR names, as "x11:<hex>" like Window::dialog_parent().
std::string transient_for(const std::string& window) {
  auto ran = fw::process::run({"xprop", {"-id", window, "WM_TRANSIENT_FOR"}});
  if (!ran || !ran->status.success()) return {};
  const auto at = ran->out.find("0x");
  if (at == std::string::npos) return {};
  char handle[32];
  std::snprintf(handle, sizeof handle, "x11:%lx", std::strtoul(ran->out.c_str() + at, nullptr, 16));
  return handle;
}

// The window with the keyboard focus, as "x11:<hex>".
std::string focused() {
  const std::string id = xdotool({"getwindowfocus"});
  char handle[32];
  std::snprintf(handle, sizeof handle, "x11:%lx", std::strtoul(id.c_str(), nullptr, 10));
  return handle;
}

// Focuses the dialog and presses the keys, each entry one xdotool key or text to type.
void press(const std::string& window, const std::vector<std::vector<std::string>>& steps) {
  xdotool({"windowfocus", "--sync", window});
  for (const auto& step : steps) xdotool(step);
}

class TemporaryHome {
 public:
  TemporaryHome()
      : root_(fs::temp_directory_path() / ("dialog-window-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    for (const char* dir : {"data", "state", "config", "cache", "chosen"})
      fs::create_directories(root_ / dir);
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }
  ~TemporaryHome() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path chosen_folder() const { return root_ / "chosen"; }

 private:
  fs::path root_;
};

struct Answer {
  bool ok = false;
  fw::Json payload;
};

TEST(DialogsOverTheAppWindow, SaveAndConfirmAreAnsweredByTheUser) {
  for (const char* program : {"Xvfb", "xdotool", "xprop", "chromium"})
    if (!have(program)) GTEST_SKIP() << program << " is not installed";
  PrivateXServer server;
  ASSERT_TRUE(server.running());
  TemporaryHome home;

  auto builder = quorbis::make_builder();
  auto built = builder.build(quorbis::build_app_context(builder.plugin_manifests()),
                             quorbis::window_run_options());
  ASSERT_TRUE(built) << built.error();
  fw::App& app = **built;
  fw::AppHandle& handle = app.handle();

  // Page calls go in on the loop thread, exactly as the loopback server hands them over.
  const auto ask = [&](const std::string& command, fw::Json args) {
    auto answer = std::make_shared<std::promise<Answer>>();
    handle.run_on_main([&app, command, args, answer] {
      app.invoke(fw::Invocation{command, args}, fw::Resolver([answer](bool ok, fw::Json payload) {
                   answer->set_value({ok, std::move(payload)});
                 }));
    });
    return answer->get_future();
  };
  const auto parent_window = [&] {
    auto parent = std::make_shared<std::promise<std::string>>();
    handle.run_on_main([&handle, parent] {
      const auto window = handle.window("main");
      parent->set_value(window && window->shown() ? window->dialog_parent() : std::string());
    });
    auto answer = parent->get_future();
    // A loop that has ended (the browser could not start) answers nothing.
    return answer.wait_for(std::chrono::seconds(1)) == std::future_status::ready ? answer.get()
                                                                                 : std::string();
  };

  std::vector<std::string> failures;
  std::optional<Answer> at_shutdown;
  std::thread user([&] {
    const auto check = [&](bool ok, const std::string& what) {
      if (!ok) failures.push_back(what);
      return ok;
    };
    // The dialogs belong to the browser's window, so wait until it is on screen. Once the page
    // shows it, the browser brings it to the front, which (with no window manager to stop it)
    // takes the keyboard focus: a dialog opened before that would lose its keys to the page.
    std::string parent;
    for (const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
         std::chrono::steady_clock::now() < give_up;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
      if (parent.empty()) parent = parent_window();
      if (!parent.empty() && focused() == parent) break;
    }
    if (!check(!parent.empty(), "the app window never appeared")) return handle.exit();
    check(focused() == parent, "the app window never took the focus");

    const fs::path folder = home.chosen_folder();
    auto saved =
        ask("plugin:dialog|save", {{"options",
                                    {{"title", "Save the export"},
                                     {"defaultPath", (folder / "mar-07-2026.zip").string()},
                                     {"filters", {{{"name", "ZIP"}, {"extensions", {"zip"}}}}}}}});
    const std::string save_window = wait_for_window("Save the export");
    if (check(!save_window.empty(), "no save dialog")) {
      check(transient_for(save_window) == parent,
            "the save dialog is transient for " + transient_for(save_window) + ", not " + parent);
      press(save_window, {{"key", "--clearmodifiers", "ctrl+a"},
                          {"type", "--delay", "30", "chosen-by-user.zip"},
                          {"key", "Return"}});
    }
    if (check(saved.wait_for(kHangGuard) == std::future_status::ready, "no save answer")) {
      const Answer answer = saved.get();
      const std::string wanted = (folder / "chosen-by-user.zip").string();
      check(answer.ok && answer.payload == wanted, "save answered " + answer.payload.dump());
      check(fw::is_granted_path(handle, wanted), "the chosen path was not granted");
    }

    for (const auto& [button, confirmed] :
         std::vector<std::pair<std::string, bool>>{{"alt+o", true}, {"alt+c", false}}) {
      auto confirm = ask("plugin:dialog|confirm",
                         {{"message", "Delete the exercise Squat?"}, {"title", "Delete exercise"}});
      const std::string window = wait_for_window("Delete exercise");
      if (!check(!window.empty(), "no confirmation dialog")) break;
      check(transient_for(window) == parent, "the confirmation is not transient for the window");
      press(window, {{"key", "--clearmodifiers", button}});
      if (!check(confirm.wait_for(kHangGuard) == std::future_status::ready, "no confirm answer"))
        break;
      const Answer answer = confirm.get();
      check(answer.ok && answer.payload == confirmed,
            button + " answered " + answer.payload.dump());
    }

    // A dialog still open when the application stops is closed, and its call answered.
    auto left_open =
        ask("plugin:dialog|message", {{"message", "Still here"}, {"title", "Left open"}});
    if (check(!wait_for_window("Left open").empty(), "no message box")) {
      handle.exit();
      if (left_open.wait_for(kHangGuard) == std::future_status::ready)
        at_shutdown = left_open.get();
    }
    handle.exit();
  });
  const int status = app.run();
  user.join();

  EXPECT_EQ(status, 0);
  EXPECT_TRUE(failures.empty()) << testing::PrintToString(failures);
  ASSERT_TRUE(at_shutdown) << "the dialog open at shutdown was never answered";
  EXPECT_FALSE(at_shutdown->ok);
  EXPECT_EQ(at_shutdown->payload, "The dialog was closed: the application is stopping");
}

}  // namespace
