/*
 * Runs the interface in a Chromium app window: one browser process per profile, showing one
 * window, steered over a DevTools pipe. ChromiumWindow keeps size, centring and visibility
 * requests until launch, then forwards them to the Engine through a weak pointer. Engine::open
 * starts the browser and queues the cookie and target-discovery commands at once. From then on,
 * pipe events drive the rest: the first page target is attached, its window bounds are checked and
 * corrected, and the page is navigated once the cookie is set, a session exists and content is
 * wanted. A close is reported once, posted to the loop. Shutdown asks the browser to close, then
 * stops the process.
 */
#include "framework/backends/chromium_window.hpp"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cmath>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "framework/backends/chromium_launch.hpp"
#include "framework/backends/chromium_process.hpp"
#include "framework/backends/devtools_pipe.hpp"
#include "framework/backends/x11_screen.hpp"
#include "framework/log.hpp"

namespace fw {
namespace {

using chromium::Placement;
using nlohmann::json;

constexpr std::string_view kLogTarget = "fw::window";
// Time Browser.close may take to reach the browser when the loop no longer runs.
constexpr std::chrono::milliseconds kCloseWriteTimeout{500};

class Engine;

class ChromiumWindow final : public Window {
 public:
  // Size and centring start from the configuration and are changed by set_size and center; before
  // launch they only shape launch_placement.
  ChromiumWindow(WindowConfig config, std::function<std::vector<Monitor>()> monitors)
      : config_(std::move(config)),
        monitors_(std::move(monitors)),
        size_{config_.width, config_.height},
        centered_(config_.center) {}

  const std::string& label() const override { return config_.label; }
  bool has_webview() const override { return true; }
  const WindowConfig& config() const { return config_; }

  // Before launch there is no placement, so the first monitor is chosen; after launch, the middle
  // of the bounds last asked of the browser decides. The monitor list is fetched anew on each
  // call.
  Result<std::optional<Monitor>> current_monitor() override {
    return chromium::monitor_at(monitors_(),
                                on_screen_ ? chromium::middle_of(*on_screen_) : std::nullopt);
  }

  Status set_size(LogicalSize size) override;
  Status center() override;
  Status show() override;
  bool shown() const override { return shown_; }
  std::string dialog_parent() override;

  // Where the window goes when the browser starts: settled by now through the calls above.
  Placement launch_placement() {
    // A failed monitor look-up counts as no monitor, so the window still launches at its size,
    // with no position.
    auto monitor = current_monitor();
    return chromium::plan_placement(size_, centered_, monitor.ok() ? *monitor : std::nullopt);
  }
  // From here on, size and centring changes are sent to the engine for as long as it exists.
  void launched(std::weak_ptr<Engine> engine, Placement placement) {
    engine_ = std::move(engine);
    on_screen_ = placement;
  }

 private:
  WindowConfig config_;
  std::function<std::vector<Monitor>()> monitors_;
  LogicalSize size_;
  bool centered_;
  bool shown_ = false;
  // Set once the browser runs: the bounds last asked of it.
  std::optional<Placement> on_screen_;
  std::weak_ptr<Engine> engine_;
};

// Owns the browser process, the pipe and the one window opened, with the DevTools progress kept in
// the flags below. It is held by shared_ptr so that pipe callbacks can capture weak pointers and
// do nothing once the engine is gone.
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  explicit Engine(ChromiumOptions options) : options_(std::move(options)) {
    // One connection for every look-up, held by the windows, which may outlive the engine.
    if (!options_.monitors)
      options_.monitors = [screen = std::make_shared<x11::Screen>()] { return screen->monitors(); };
  }
  ~Engine() { shutdown(); }

  // Windows are only recorded here. open refuses when more than one was created.
  std::shared_ptr<Window> create(const WindowConfig& config) {
    auto window = std::make_shared<ChromiumWindow>(config, options_.monitors);
    windows_.push_back(window);
    return window;
  }

  Status open(boost::asio::io_context& loop, const PageAccess& access,
              std::function<void()> on_closed);
  void shutdown();

  // wanted_ is recorded even before the window id is known, so that check_bounds can apply it
  // later. The command is sent only when both the id and the pipe exist.
  void set_bounds(const Placement& placement) {
    wanted_ = placement;
    if (window_id_ && pipe_)
      pipe_->call("Browser.setWindowBounds",
                  {{"windowId", *window_id_}, {"bounds", chromium::window_bounds(placement)}},
                  log_failure("cannot place the window"));
  }
  std::optional<pid_t> browser_pid() const {
    if (!child_) return std::nullopt;
    return child_->pid();
  }
  // Only the first call counts. Navigation still waits until the cookie and the session are ready
  // as well.
  void load_content() {
    if (content_wanted_) return;
    content_wanted_ = true;
    navigate_when_ready();
  }
  void bring_to_front() {
    // Remembered so that a session attached later still brings the page to the front.
    front_wanted_ = true;
    send_bring_to_front();
    // By the time the page shows itself the window surely exists where it will stay.
    check_bounds();
  }

 private:
  void on_event(const chromium::DevToolsEvent& event);
  void on_page_target(const std::string& target_id);
  // Asks where the window is and moves it where it was planned when it is elsewhere.
  void check_bounds();
  void send_bring_to_front() {
    if (!session_id_.empty() && pipe_)
      pipe_->call("Page.bringToFront", json::object(), {}, session_id_);
  }
  void navigate_when_ready();
  void report_closed();

  // The handler captures only the message, not the engine, so it stays valid after the engine is
  // gone.
  static chromium::DevToolsPipe::Reply log_failure(std::string what) {
    return [what = std::move(what)](Result<json> reply) {
      if (!reply.ok()) log::warn(kLogTarget, what + ": " + reply.error());
    };
  }

  ChromiumOptions options_;
  std::vector<std::shared_ptr<ChromiumWindow>> windows_;
  std::shared_ptr<ChromiumWindow> window_;  // the one opened
  std::optional<chromium::ChildProcess> child_;
  std::shared_ptr<chromium::DevToolsPipe> pipe_;
  boost::asio::io_context* loop_ = nullptr;
  std::function<void()> on_closed_;
  PageAccess access_;
  bool opened_ = false;
  bool shut_down_ = false;
  // Makes report_closed act once, whether the pipe closing or the destruction of the page target
  // comes first.
  bool closed_reported_ = false;
  bool cookie_set_ = false;
  bool navigated_ = false;
  // Whether the engine must load the page itself: not when the server sends the browser's first
  // load on to it.
  bool content_wanted_ = false;
  bool front_wanted_ = false;
  std::string target_id_;
  std::string session_id_;
  // Learned from Browser.getWindowForTarget; set_bounds sends nothing until it is known.
  std::optional<std::int64_t> window_id_;
  // The placement the window should have. check_bounds compares the browser's actual bounds
  // against it.
  Placement wanted_;
};

// Rejects NaN, infinite and sub-1 sizes. After launch the new size keeps the current position and
// is not recentred, even when centring was asked. Before launch it only changes launch_placement.
Status ChromiumWindow::set_size(LogicalSize size) {
  if (!(std::isfinite(size.width) && std::isfinite(size.height) && size.width >= 1 &&
        size.height >= 1))
    return make_error("invalid window size");
  size_ = size;
  if (!on_screen_) return {};
  Placement next = chromium::plan_placement(size_, false, std::nullopt);
  next.position = on_screen_->position;
  on_screen_ = next;
  if (auto engine = engine_.lock()) engine->set_bounds(next);
  return {};
}

// Before launch only the flag changes, and launch_placement uses it. After launch the current size
// is recentred on the monitor under the window's middle; when no monitor is found, nothing moves.
Status ChromiumWindow::center() {
  centered_ = true;
  if (!on_screen_) return {};
  auto monitor = current_monitor();
  if (!monitor.ok() || !*monitor) return {};
  on_screen_ = chromium::plan_placement({double(on_screen_->width), double(on_screen_->height)},
                                        true, *monitor);
  if (auto engine = engine_.lock()) engine->set_bounds(*on_screen_);
  return {};
}

// Logs only the first time, but asks for the front on every call. Before launch engine_ is empty,
// so only the flag changes; open calls show again for a visible window.
Status ChromiumWindow::show() {
  if (!shown_) {
    shown_ = true;
    log::info(kLogTarget, "Window \"" + config_.label + "\" shown");
  }
  if (auto engine = engine_.lock()) engine->bring_to_front();
  return {};
}

// Gives "x11:" followed by the window id in lowercase hex, so an id of 255 gives "x11:ff". The
// result is empty when the engine, the browser process or its X11 window cannot be found.
std::string ChromiumWindow::dialog_parent() {
  const auto engine = engine_.lock();
  const auto pid = engine ? engine->browser_pid() : std::nullopt;
  const auto window = pid ? x11::window_of_process(*pid) : std::nullopt;
  if (!window) return {};
  char handle[32];
  std::snprintf(handle, sizeof handle, "x11:%x", static_cast<unsigned>(*window));
  return handle;
}

// A second open, or an open after shutdown, is refused, and so is more than one window. A
// configured executable is used as given, without the access check; otherwise the default paths
// are searched.
Status Engine::open(boost::asio::io_context& loop, const PageAccess& access,
                    std::function<void()> on_closed) {
  if (opened_ || shut_down_) return make_error("the browser window was opened already");
  if (windows_.empty()) return make_error("no window to open");
  if (windows_.size() > 1)
    return make_error("the browser shows one window per profile; " +
                      std::to_string(windows_.size()) + " were created");
  const auto executable = options_.executable.empty()
                              ? chromium::find_executable(chromium::default_executables())
                              : std::optional(options_.executable);
  if (!executable)
    return make_error(
        "Chromium is not installed (looked for /usr/lib/chromium/chromium and /usr/bin/chromium)");
  if (options_.profile_dir.empty()) return make_error("no profile folder for the browser");
  // create_directories succeeds when the folder already exists, so only a real failure stops the
  // launch.
  std::error_code ec;
  std::filesystem::create_directories(options_.profile_dir, ec);
  if (ec)
    return make_error("cannot create the browser profile folder " +
                      log::quoted(options_.profile_dir) + ": " + ec.message());

  // `ours` stays with the engine for the pipe. `theirs` is handed to the child as both 3 and 4,
  // the descriptors --remote-debugging-pipe reads from and writes to.
  auto pair = chromium::make_socket_pair();
  if (!pair.ok()) return std::move(pair).take_error();
  auto& [ours, theirs] = pair.value();

  window_ = windows_.front();
  const Placement placement = window_->launch_placement();
  chromium::LaunchPlan plan;
  plan.executable = *executable;
  plan.profile_dir = options_.profile_dir;
  // Without a launch path, the origin's root is answered with the placeholder page.
  plan.app_url = chromium::page_url(access.origin, access.launch_path);
  plan.placement = placement;
  // Under a root effective user id, launch_arguments adds --no-sandbox and --test-type.
  plan.as_root = ::geteuid() == 0;
  plan.extra_flags = options_.extra_flags;
  plan.disabled_features = options_.disabled_features;
  auto child = chromium::ChildProcess::spawn({chromium::launch_arguments(plan),
                                              {{3, theirs.get()}, {4, theirs.get()}},
                                              options_.output_file});
  if (!child.ok()) return std::move(child).take_error();
  // Our copy of the browser's end would keep the pipe open after the browser has gone.
  theirs.reset();
  child_.emplace(std::move(child).value());
  opened_ = true;
  loop_ = &loop;
  access_ = access;
  // With an empty launch path the browser starts at the origin's root, so the engine must itself
  // navigate to the window's url once ready.
  content_wanted_ = access.launch_path.empty();
  on_closed_ = std::move(on_closed);
  wanted_ = placement;

  // Both pipe callbacks hold a weak pointer, so events that arrive after the engine is destroyed
  // are dropped.
  pipe_ = chromium::DevToolsPipe::create(loop, std::move(ours));
  std::weak_ptr<Engine> weak = weak_from_this();
  pipe_->start(
      [weak](const chromium::DevToolsEvent& event) {
        if (auto self = weak.lock()) self->on_event(event);
      },
      [weak] {
        if (auto self = weak.lock()) self->report_closed();
      });
  // Queued at once: the browser reads them as soon as its pipe is up.
  pipe_->call("Storage.setCookies", chromium::secret_cookie_params(access_),
              [weak](Result<json> reply) {
                auto self = weak.lock();
                if (!self) return;
                if (!reply.ok()) {
                  log::error(kLogTarget, "cannot hand the page its access: " + reply.error());
                  return;
                }
                // granted runs only after the browser has confirmed the cookie. Navigation is then
                // retried, since the cookie was one of its conditions.
                self->cookie_set_ = true;
                if (self->access_.granted) self->access_.granted();
                self->navigate_when_ready();
              });
  pipe_->call("Target.setDiscoverTargets", {{"discover", true}},
              log_failure("cannot watch the browser's pages"));
  // The window learns of the engine only now; any changes it got before this went into
  // launch_placement.
  window_->launched(weak, placement);
  if (window_->config().visible) return window_->show();
  return {};
}

// Only the first page target is adopted, and later pages are ignored. The destruction of that page
// counts as the window closing, while a crash is only logged.
void Engine::on_event(const chromium::DevToolsEvent& event) {
  if (event.method == "Target.targetCreated" || event.method == "Target.targetInfoChanged") {
    const json& info = event.params.value("targetInfo", json::object());
    if (target_id_.empty() && info.value("type", "") == "page")
      on_page_target(info.value("targetId", ""));
  } else if (event.method == "Target.targetDestroyed") {
    if (!target_id_.empty() && event.params.value("targetId", "") == target_id_) report_closed();
  } else if (event.method == "Target.targetCrashed") {
    if (event.params.value("targetId", "") == target_id_)
      log::error(kLogTarget, "the page of window \"" + window_->label() + "\" crashed");
  }
}

// flatten lets later commands reach the page through a session id on the same pipe. Bounds are
// checked at once, without waiting for the attach reply, since getWindowForTarget needs only the
// target id.
void Engine::on_page_target(const std::string& target_id) {
  if (target_id.empty()) return;
  target_id_ = target_id;
  std::weak_ptr<Engine> weak = weak_from_this();
  pipe_->call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}},
              [weak](Result<json> reply) {
                auto self = weak.lock();
                if (!self) return;
                if (!reply.ok() || !reply->contains("sessionId")) {
                  log::error(kLogTarget, "cannot reach the window's page: " +
                                             (reply.ok() ? reply->dump() : reply.error()));
                  return;
                }
                // The session is the last condition both for navigation and for a bring-to-front
                // request made earlier.
                self->session_id_ = (*reply)["sessionId"].get<std::string>();
                self->navigate_when_ready();
                if (self->front_wanted_) self->send_bring_to_front();
              });
  check_bounds();
}

void Engine::check_bounds() {
  if (target_id_.empty() || !pipe_) return;
  std::weak_ptr<Engine> weak = weak_from_this();
  pipe_->call("Browser.getWindowForTarget", {{"targetId", target_id_}}, [weak](Result<json> reply) {
    auto self = weak.lock();
    if (!self || !reply.ok()) return;
    const json& id = reply->value("windowId", json());
    if (!id.is_number_integer()) return;
    self->window_id_ = id.get<std::int64_t>();
    // The profile may remember an older placement that wins over the command line, and on a
    // slow start the window can be placed after the first look: both are put right here.
    auto actual = chromium::placement_from_bounds(reply->value("bounds", json()));
    Placement compare = self->wanted_;
    // When no position was planned, the actual position is dropped before comparing, so only a
    // size difference causes a correction. Wanted 800×600 with no position against actual 800×600
    // at (40, 30) sends nothing.
    if (actual && !compare.position) actual->position.reset();
    if (!actual || *actual != compare) self->set_bounds(self->wanted_);
  });
}

void Engine::navigate_when_ready() {
  // Needs all four conditions. navigated_ is set before the call, so the cookie reply, the attach
  // reply and load_content between them navigate only once; a failed navigation is not retried.
  if (!content_wanted_ || !cookie_set_ || session_id_.empty() || navigated_) return;
  navigated_ = true;
  std::weak_ptr<Engine> weak = weak_from_this();
  pipe_->call(
      "Page.navigate", {{"url", chromium::page_url(access_.origin, window_->config().url)}},
      [weak](Result<json> reply) {
        auto self = weak.lock();
        if (!self) return;
        if (!reply.ok() || reply->contains("errorText")) {
          log::error(kLogTarget, "cannot load the window's content: " +
                                     (reply.ok() ? reply->value("errorText", "") : reply.error()));
          return;
        }
        // Going back would only reach the placeholder page.
        self->pipe_->call("Page.resetNavigationHistory", json::object(), {}, self->session_id_);
      },
      session_id_);
}

// Posting runs the callback later from the loop rather than inside the handler that noticed the
// close. on_closed_ is moved out first, so it runs at most once, and never after shutdown.
void Engine::report_closed() {
  if (closed_reported_ || shut_down_) return;
  closed_reported_ = true;
  boost::asio::post(*loop_, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || self->shut_down_ || !self->on_closed_) return;
    auto on_closed = std::move(self->on_closed_);
    on_closed();
  });
}

// Only the first call acts. Browser.close is written out within kCloseWriteTimeout because the
// loop may no longer run. The process then gets close_timeout before its group is killed, and the
// pipe is closed only after that. Setting shut_down_ first also stops report_closed from firing
// during this close.
void Engine::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  if (pipe_ && pipe_->is_open()) {
    pipe_->call("Browser.close");
    pipe_->flush(kCloseWriteTimeout);
  }
  if (child_) child_->stop_within(options_.close_timeout);
  if (pipe_) pipe_->close();
  child_.reset();
  pipe_.reset();
}

// Forwards every call to one shared Engine, and shuts the browser down when destroyed.
class ChromiumBackend final : public WindowBackend {
 public:
  explicit ChromiumBackend(ChromiumOptions options)
      : engine_(std::make_shared<Engine>(std::move(options))) {}
  ~ChromiumBackend() override { engine_->shutdown(); }

  std::shared_ptr<Window> create(const WindowConfig& config) override {
    return engine_->create(config);
  }
  Status open(boost::asio::io_context& loop, const PageAccess& access,
              std::function<void()> on_closed) override {
    return engine_->open(loop, access, std::move(on_closed));
  }
  void load_content() override { engine_->load_content(); }
  void shutdown() override { engine_->shutdown(); }

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace

std::unique_ptr<WindowBackend> make_chromium_backend(ChromiumOptions options) {
  return std::make_unique<ChromiumBackend>(std::move(options));
}

// The same switch list that launch_arguments appends, built from the same options.
std::vector<std::string> browser_switches(const ChromiumOptions& options) {
  return chromium::browser_switches(options.disabled_features, options.extra_flags);
}

}  // namespace fw
