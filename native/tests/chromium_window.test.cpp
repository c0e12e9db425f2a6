/*
 * Tests the Chromium window backend at three levels: the pure planning helpers (placement, monitor
 * choice, launch arguments, page URL, cookie parameters), the DevTools pipe client against a
 * socket peer that the test plays by hand, and the whole backend driving a fake browser script
 * that logs its pid, argv and every command it receives as JSON lines. The asynchronous tests run
 * one boost::asio io_context in short slices until a condition holds, so each of them depends on
 * the test runner's time limit rather than on a timeout of its own.
 */
#include "framework/backends/chromium_window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/backends/chromium_launch.hpp"
#include "framework/backends/chromium_process.hpp"
#include "framework/backends/devtools_pipe.hpp"

namespace {

namespace fs = std::filesystem;
using fw::chromium::Placement;
using fw::chromium::Point;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds a monitor from pixel width and height, scale and origin, in the order the aggregate
// declares them; by default it sits at 0,0 with scale 1.
fw::Monitor monitor(std::uint32_t w, std::uint32_t h, double scale = 1.0, std::int32_t x = 0,
                    std::int32_t y = 0) {
  return fw::Monitor{w, h, scale, x, y};
}

// ---- where the window goes ----

struct PlacementCase {
  // Printed with a failing expectation so the case that broke can be told apart.
  const char* name;
  fw::LogicalSize size;
  bool centered;
  // The monitor to centre on; nullopt means no monitor is known.
  std::optional<fw::Monitor> on;
  // The planned width, height and optional position, in logical units.
  Placement expected;
};

// Worked numbers: full hd gives ((1920-1600)/2, (1080-900)/2) = (160, 90). The second monitor adds
// its origin: 1920+560 = 2480. At scale 2 the 2560x1600 panel is 1280x800 logical, so the result
// is (160, 100). On 1366x768 the exact x is 170.5 and 170 is expected. A window larger than the
// monitor is pinned to the monitor's origin, 100,50.
TEST(PlanPlacement, CentresOnTheMonitorInLogicalUnits) {
  const PlacementCase cases[] = {
      {"full hd", {1600, 900}, true, monitor(1920, 1080), {1600, 900, Point{160, 90}}},
      {"small screen after fitting",
       {1025, 576},
       true,
       monitor(1366, 768),
       {1025, 576, Point{170, 96}}},
      {"second monitor",
       {800, 600},
       true,
       monitor(1920, 1080, 1.0, 1920, 0),
       {800, 600, Point{2480, 240}}},
      {"scale 2", {960, 600}, true, monitor(2560, 1600, 2.0), {960, 600, Point{160, 100}}},
      {"larger than the monitor",
       {1600, 900},
       true,
       monitor(1280, 720, 1.0, 100, 50),
       {1600, 900, Point{100, 50}}},
      {"half units round away from zero",
       {1024.5, 575.5},
       true,
       monitor(1366, 768),
       {1025, 576, Point{170, 96}}},
      {"not centred", {1600, 900}, false, monitor(1920, 1080), {1600, 900, std::nullopt}},
      {"no monitor", {1600, 900}, true, std::nullopt, {1600, 900, std::nullopt}},
  };
  // Each case is independent, so a failure names its case and the loop goes on.
  for (const auto& c : cases)
    EXPECT_EQ(fw::chromium::plan_placement(c.size, c.centered, c.on), c.expected) << c.name;
}

// The monitor at x 1920 is listed first on purpose, so "else the first" is told apart from "the
// one at the origin".
TEST(MonitorAt, PicksTheMonitorHoldingThePointElseTheFirst) {
  const std::vector<fw::Monitor> monitors{monitor(1920, 1080, 1.0, 1920, 0), monitor(1920, 1080)};
  EXPECT_EQ(fw::chromium::monitor_at(monitors, Point{100, 100})->x_px, 0);
  EXPECT_EQ(fw::chromium::monitor_at(monitors, Point{2000, 100})->x_px, 1920);
  // -5 lies left of both monitors, so the fallback to the first one is what gets checked.
  EXPECT_EQ(fw::chromium::monitor_at(monitors, Point{-5, 100})->x_px, 1920) << "outside all";
  EXPECT_EQ(fw::chromium::monitor_at(monitors, std::nullopt)->x_px, 1920) << "no position yet";
  // With no monitors at all there is nothing to fall back to.
  EXPECT_EQ(fw::chromium::monitor_at({}, Point{0, 0}), std::nullopt);
}

// ---- the browser's arguments ----

fw::chromium::LaunchPlan launch_plan(bool as_root, std::optional<Point> position) {
  // The placement matches the small-screen case above, and the one extra flag lets the ordering
  // test see where extra flags end up.
  return {"/usr/lib/chromium/chromium",
          "/data/profile",
          "http://127.0.0.1:4173/",
          Placement{1025, 576, position},
          as_root,
          {"--lang=en-US"},
          {}};
}

// Checks that the executable comes first, that the extra flags come last, that each required
// switch is present, and that no debugging port is requested.
TEST(LaunchArguments, AppModeOverThePipeWithThePlannedGeometry) {
  const auto args = fw::chromium::launch_arguments(launch_plan(false, Point{170, 96}));
  EXPECT_EQ(args.front(), "/usr/lib/chromium/chromium");
  EXPECT_EQ(args.back(), "--lang=en-US") << "extra flags come last, so they win";
  for (const char* expected :
       {"--app=http://127.0.0.1:4173/", "--user-data-dir=/data/profile", "--remote-debugging-pipe",
        "--window-size=1025,576", "--window-position=170,96", "--no-first-run",
        "--ozone-platform=x11", "--password-store=basic", "--disable-sync"})
    EXPECT_THAT(args, Contains(std::string(expected)));
  // A prefix match is used so a port switch with any value would be caught.
  EXPECT_FALSE(std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a.starts_with("--remote-debugging-port");
  })) << "no port may be opened";
}

// Chromium reads only the last --disable-features: a second one would silently switch the first
// one's features back on.
TEST(LaunchArguments, OneSwitchDisablesTheWindowsAndThePlansFeatures) {
  auto plan = launch_plan(false, std::nullopt);
  plan.disabled_features = {"FeatureA", "FeatureB"};
  const auto args = fw::chromium::launch_arguments(plan);
  std::vector<std::string> disabling;
  // Every switch with this prefix is collected, so a second switch would show up as a second
  // element.
  std::copy_if(args.begin(), args.end(), std::back_inserter(disabling),
               [](const std::string& a) { return a.starts_with("--disable-features"); });
  // The backend's own feature comes first, then the plan's features in their order, all joined by
  // commas.
  EXPECT_THAT(disabling,
              ElementsAre("--disable-features=BackgroundResourceFetch,FeatureA,FeatureB"));
}

// Dropping the sandbox and adding --test-type go together, and both happen only when running as
// root.
TEST(LaunchArguments, SandboxIsDroppedOnlyForRoot) {
  struct {
    bool as_root;
    bool expect_no_sandbox;
  } cases[] = {{false, false}, {true, true}};
  for (const auto& c : cases) {
    const auto args = fw::chromium::launch_arguments(launch_plan(c.as_root, std::nullopt));
    // Compares whole arguments, so a flag that merely contains the text would not count.
    const bool no_sandbox = std::find(args.begin(), args.end(), "--no-sandbox") != args.end();
    const bool test_type = std::find(args.begin(), args.end(), "--test-type") != args.end();
    EXPECT_EQ(no_sandbox, c.expect_no_sandbox) << "root " << c.as_root;
    EXPECT_EQ(test_type, c.expect_no_sandbox) << "root " << c.as_root;
  }
}

// Without a position the size flag is still sent, but no position flag is, so the window manager
// places the window.
TEST(LaunchArguments, NoPositionLeavesPlacementToTheWindowManager) {
  const auto args = fw::chromium::launch_arguments(launch_plan(false, std::nullopt));
  EXPECT_THAT(args, Contains(std::string("--window-size=1025,576")));
  EXPECT_FALSE(std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a.starts_with("--window-position");
  }));
}

// A slash on either side, or on both, collapses to one; an empty path yields the origin plus a
// trailing slash.
TEST(PageUrl, JoinsOriginAndPathWithOneSlash) {
  EXPECT_EQ(fw::chromium::page_url("http://127.0.0.1:1", "index.html"),
            "http://127.0.0.1:1/index.html");
  EXPECT_EQ(fw::chromium::page_url("http://127.0.0.1:1/", "/index.html"),
            "http://127.0.0.1:1/index.html");
  EXPECT_EQ(fw::chromium::page_url("http://127.0.0.1:1", ""), "http://127.0.0.1:1/");
}

// The access record is built positionally: origin, cookie name, secret, and two empty members.
TEST(SecretCookie, IsHttpOnlyStrictAndBoundToTheOrigin) {
  const json params =
      fw::chromium::secret_cookie_params({"http://127.0.0.1:4173", "sid", "s3cr3t", {}, {}});
  ASSERT_EQ(params["cookies"].size(), 1u);
  const json& cookie = params["cookies"][0];
  EXPECT_EQ(cookie["name"], "sid");
  EXPECT_EQ(cookie["value"], "s3cr3t");
  // The origin is given without a slash and the cookie's URL comes back with one.
  EXPECT_EQ(cookie["url"], "http://127.0.0.1:4173/");
  EXPECT_EQ(cookie["httpOnly"], true);
  EXPECT_EQ(cookie["sameSite"], "Strict");
  EXPECT_FALSE(cookie.contains("expires")) << "a session cookie: it dies with the browser";
}

// ---- NUL framing ----

TEST(NulFramer, ReassemblesMessagesWhateverTheReadBoundaries) {
  // Strings that hold a NUL are built with an explicit length, since the const char* constructor
  // would stop at the first NUL. left_over is the count of buffered bytes of a message that has
  // begun but not ended: in "two in one read" those are the three bytes {"b.
  struct {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> messages;
    std::size_t left_over;
  } cases[] = {
      {"one per read", {std::string("{\"a\":1}\0", 8)}, {"{\"a\":1}"}, 0},
      {"split mid-message", {"{\"a\"", std::string(":1}\0", 4)}, {"{\"a\":1}"}, 0},
      {"terminator alone", {"{}", std::string("\0", 1)}, {"{}"}, 0},
      {"two in one read, third begun", {std::string("{}\0[]\0{\"b", 9)}, {"{}", "[]"}, 3},
      {"many pieces", {"{", "\"k\"", ":", "2", std::string("}\0", 2)}, {"{\"k\":2}"}, 0},
  };
  for (const auto& c : cases) {
    // A fresh framer for each case, so bytes left from one case cannot leak into the next.
    fw::chromium::NulFramer framer;
    std::vector<std::string> got;
    for (const auto& read : c.reads)
      for (auto& m : framer.feed(read)) got.push_back(std::move(m));
    EXPECT_EQ(got, c.messages) << c.name;
    EXPECT_EQ(framer.pending(), c.left_over) << c.name;
  }
}

// ---- the DevTools client against a peer played by the test ----

class PipePeer : public ::testing::Test {
 protected:
  // One end of a socket pair goes to the pipe client and the other stays with the test, which acts
  // as the browser. Events are collected and each close notification is counted.
  void SetUp() override {
    auto pair = fw::chromium::make_socket_pair();
    ASSERT_TRUE(pair.ok()) << pair.error();
    peer_ = std::move(pair->second);
    pipe_ = fw::chromium::DevToolsPipe::create(loop_, std::move(pair->first));
    pipe_->start([this](const fw::chromium::DevToolsEvent& e) { events_.push_back(e); },
                 [this] { ++gone_; });
  }

  // Commands the client wrote, read by the "browser".
  std::vector<json> receive(std::size_t count) {
    // Polls the loop so the client can flush its writes, then reads without blocking until count
    // whole commands have arrived. The framer is local, so a partial message still buffered on
    // return is lost.
    std::vector<json> commands;
    fw::chromium::NulFramer framer;
    char buffer[4096];
    while (commands.size() < count) {
      loop_.run_for(std::chrono::milliseconds(5));
      const ssize_t n = ::recv(peer_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0)
        for (auto& m : framer.feed({buffer, static_cast<std::size_t>(n)}))
          commands.push_back(json::parse(m));
    }
    return commands;
  }
  // MSG_NOSIGNAL keeps a closed peer from killing the test with SIGPIPE; a short write fails the
  // test.
  void reply(const std::string& bytes) {
    ASSERT_EQ(::send(peer_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Waits as long as it takes: a hang is ended by the test's time limit, not judged here.
  void run_until(const std::function<bool()>& done) {
    while (!done()) {
      loop_.restart();  // running out of work stops the loop
      loop_.run_for(std::chrono::milliseconds(5));
    }
  }

  // The pipe and the peer both run on this loop; nothing runs unless a test drives it.
  boost::asio::io_context loop_;
  fw::UniqueFd peer_;
  std::shared_ptr<fw::chromium::DevToolsPipe> pipe_;
  std::vector<fw::chromium::DevToolsEvent> events_;
  // The number of times the pipe reported that the browser went away; the tests expect at most
  // one.
  int gone_ = 0;
};

// Checks that the first call goes out without a session, that the second carries the "S1" passed
// as its last argument, and that ids differ so replies can be matched to them.
TEST_F(PipePeer, RepliesReachTheirCommandsAndEventsTheHandler) {
  std::vector<std::string> log;
  pipe_->call("Target.attachToTarget", {{"targetId", "T"}}, [&](fw::Result<json> r) {
    log.push_back(r.ok() ? "attach " + (*r)["sessionId"].get<std::string>() : r.error());
  });
  pipe_->call(
      "Page.navigate", {{"url", "http://x/"}},
      [&](fw::Result<json> r) { log.push_back(r.ok() ? "navigated" : "nav: " + r.error()); }, "S1");
  const auto commands = receive(2);
  EXPECT_EQ(commands[0]["method"], "Target.attachToTarget");
  EXPECT_FALSE(commands[0].contains("sessionId"));
  EXPECT_EQ(commands[1]["sessionId"], "S1");
  EXPECT_NE(commands[0]["id"], commands[1]["id"]);

  // Out of order, an event between them, all in one write.
  reply(json{{"id", commands[1]["id"]}, {"error", {{"code", -32000}, {"message", "no frame"}}}}
            .dump() +
        '\0' +
        json{{"method", "Target.targetDestroyed"},
             {"params", {{"targetId", "T"}}},
             {"sessionId", "S1"}}
            .dump() +
        '\0' + json{{"id", commands[0]["id"]}, {"result", {{"sessionId", "S1"}}}}.dump() + '\0');
  // Both callbacks must fire before the log is checked; the event is delivered during the same
  // reads.
  run_until([&] { return log.size() == 2; });

  // Callbacks fire in the order the replies arrive, not in the order the calls were made, and an
  // error reply passes on its message text.
  EXPECT_THAT(log, ElementsAre("nav: no frame", "attach S1"));
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].method, "Target.targetDestroyed");
  EXPECT_EQ(events_[0].params["targetId"], "T");
  EXPECT_EQ(events_[0].session_id, "S1");
}

// Closing the peer must fail the command still waiting for a reply with an error that mentions
// "closed", and must report the loss exactly once.
TEST_F(PipePeer, BrowserGoingAwayFailsPendingCommandsAndReportsOnce) {
  std::vector<std::string> errors;
  pipe_->call("Browser.getVersion", json::object(),
              [&](fw::Result<json> r) { errors.push_back(r.ok() ? "ok?" : r.error()); });
  receive(1);
  // Closing the test's end makes the client read end-of-file.
  peer_.reset();
  run_until([&] { return gone_ > 0; });
  EXPECT_EQ(gone_, 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("closed"));

  // Writing to a peer that has gone must neither raise SIGPIPE nor report again.
  pipe_->call("Browser.close", json::object(),
              [&](fw::Result<json> r) { errors.push_back(r.ok() ? "ok?" : r.error()); });
  // A call made after the loss must still complete its callback with an error instead of waiting
  // forever.
  run_until([&] { return errors.size() == 2; });
  EXPECT_EQ(gone_, 1);
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_FALSE(pipe_->is_open());
}

// "not json" fails to parse, and "[1,2]" parses but has neither an id nor a method. Both must be
// dropped without closing the pipe, so the valid reply after them still reaches its command.
TEST_F(PipePeer, GarbledMessagesAreSkipped) {
  bool answered = false;
  pipe_->call("Browser.getVersion", json::object(), [&](fw::Result<json> r) { answered = r.ok(); });
  const auto id = receive(1)[0]["id"];
  reply(std::string("not json\0", 9) + "[1,2]" + '\0' +
        json{{"id", id}, {"result", json::object()}}.dump() + '\0');
  run_until([&] { return answered; });
  EXPECT_TRUE(answered);
  EXPECT_EQ(gone_, 0);
}

// ---- the backend, driving a stand-in browser ----

fw::WindowConfig window_config(const std::string& label, bool visible) {
  // A 1600x900 window; only the label and visibility vary between tests.
  fw::WindowConfig config;
  config.label = label;
  config.width = 1600;
  config.height = 900;
  config.visible = visible;
  return config;
}

class FakeBrowser : public ::testing::Test {
 protected:
  // The directory name holds the pid and the test name, so concurrent runs and separate tests
  // never share a log or profile; anything left from an earlier run is removed first.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("chromium_window_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A private copy, so its mode does not depend on how the tree was checked out.
    executable_ = dir_ / "fake_chromium.mjs";
    fs::copy_file(fs::path(QUORBIS_TEST_DATA_DIR) / "fake_chromium.mjs", executable_);
    // Owner read, write and execute replace whatever mode the copy came with, so the backend can
    // run the script.
    fs::permissions(executable_, fs::perms::owner_all);
  }
  void TearDown() override {
    // The backend goes first, so it is torn down before its profile and log directory are deleted.
    backend_.reset();
    fs::remove_all(dir_);
  }

  fw::WindowBackend& backend(const std::string& mode,
                             std::chrono::milliseconds close_timeout = std::chrono::seconds(5)) {
    // Each call replaces backend_, destroying any earlier one. The extra flags tell the fake where
    // to log and how to behave. The single 1366x768 monitor makes placement match the small-screen
    // case.
    fw::ChromiumOptions options;
    options.executable = executable_;
    options.profile_dir = dir_ / "profile";
    options.extra_flags = {"--fake-log=" + (dir_ / "commands.jsonl").string(),
                           "--fake-mode=" + mode};
    options.close_timeout = close_timeout;
    options.monitors = [] { return std::vector<fw::Monitor>{monitor(1366, 768)}; };
    backend_ = fw::make_chromium_backend(std::move(options));
    return *backend_;
  }

  // The first record is the fake's pid and arguments; the others are the commands it got.
  std::vector<json> records() const {
    // Blank lines are skipped; a malformed line makes json::parse throw and fails the test.
    std::vector<json> out;
    std::ifstream in(dir_ / "commands.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(json::parse(line));
    return out;
  }
  std::vector<json> commands(const std::string& method) const {
    std::vector<json> out;
    // value() with a default also copes with the first record, which has no method.
    for (const auto& r : records())
      if (r.value("method", "") == method) out.push_back(r);
    return out;
  }
  // Waits as long as it takes: a hang is ended by the test's time limit, not judged here.
  void run_until(const std::function<bool()>& done) {
    while (!done()) {
      loop_.restart();  // running out of work stops the loop
      loop_.run_for(std::chrono::milliseconds(10));
    }
  }
  // The tests take a logged Page.resetNavigationHistory as the sign that the content load has gone
  // through.
  bool navigated() const { return !commands("Page.resetNavigationHistory").empty(); }

  // Signal 0 only probes: EPERM still means the process exists, so only ESRCH counts as gone. A
  // zombie still exists, so false also proves the child was reaped.
  static bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

  // The origin, cookie name and secret used by every open; the last two members are left empty
  // here.
  const fw::PageAccess access_{
      "http://127.0.0.1:4173", "fw_session", "0123456789abcdef0123", {}, {}};
  boost::asio::io_context loop_;
  fs::path dir_;
  fs::path executable_;
  std::unique_ptr<fw::WindowBackend> backend_;
};

// Checks that the secret is never in argv, that it arrives as a browser-wide cookie before the
// page is navigated to index.html in the page's session, and that the fake's service worker target
// is not attached.
TEST_F(FakeBrowser, HandsOverTheSecretByCookieThenLoadsTheContent) {
  auto& b = backend("normal");
  fw::WindowConfig config;
  config.visible = false;
  auto window = b.create(config);
  ASSERT_TRUE(b.open(loop_, access_, [] {}).ok());
  run_until([&] { return navigated(); });
  ASSERT_TRUE(navigated());

  const auto all = records();
  const auto& argv = all.at(0)["argv"];
  // argv is readable by other users through the process list, so the secret must only travel over
  // the pipe.
  EXPECT_THAT(argv.dump(), Not(HasSubstr(access_.secret))) << "visible to every user";
  EXPECT_THAT(argv.get<std::vector<std::string>>(), Contains("--app=http://127.0.0.1:4173/"));
  EXPECT_THAT(argv.get<std::vector<std::string>>(), Contains("--remote-debugging-pipe"));

  const auto cookies = commands("Storage.setCookies");
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0]["params"], fw::chromium::secret_cookie_params(access_));
  EXPECT_FALSE(cookies[0].contains("sessionId")) << "cookies are the browser's, not a page's";

  const auto navigations = commands("Page.navigate");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0]["params"]["url"], "http://127.0.0.1:4173/index.html");
  EXPECT_THAT(navigations[0]["params"]["url"].get<std::string>(), Not(HasSubstr(access_.secret)));
  EXPECT_EQ(navigations[0]["sessionId"], "SESSION1");
  // The fake stamps each command with whether the cookie had already been set when the command
  // arrived.
  EXPECT_EQ(navigations[0]["cookiesSet"], true) << "the content is refused without the cookie";
  const auto attach = commands("Target.attachToTarget");
  ASSERT_EQ(attach.size(), 1u) << "the service worker target is not the window";
  EXPECT_EQ(attach[0]["params"]["targetId"], "PAGE1");
  EXPECT_FALSE(window->shown()) << "the page shows it after its first render";
}

TEST_F(FakeBrowser, StartedAtTheLaunchPathTheBrowserIsLeftToFollowItOnceItHasTheCookie) {
  auto& b = backend("normal");
  auto window = b.create(window_config("main", false));
  int granted = 0;
  std::vector<bool> cookie_confirmed_when_granted;
  fw::PageAccess access = access_;
  access.launch_path = "/__fw/launch";
  // Records whether the cookie command was already logged at the very moment access was granted.
  access.granted = [&] {
    ++granted;
    cookie_confirmed_when_granted.push_back(commands("Storage.setCookies").size() == 1);
  };
  ASSERT_TRUE(b.open(loop_, access, [] {}).ok());
  // Showing needs the page's session, which comes after the cookie in the stand-in's order; by
  // the time the page is brought to the front, a navigation would have been sent.
  ASSERT_TRUE(window->show().ok());
  // Waits for both the grant and the showing, so that any navigation the backend would send has
  // been logged by the time the checks run.
  run_until([&] { return granted > 0 && !commands("Page.bringToFront").empty(); });

  const auto argv = records().at(0)["argv"].get<std::vector<std::string>>();
  EXPECT_THAT(argv, Contains("--app=http://127.0.0.1:4173/__fw/launch"));
  EXPECT_EQ(granted, 1);
  EXPECT_THAT(cookie_confirmed_when_granted, ElementsAre(true));
  EXPECT_TRUE(commands("Page.navigate").empty()) << "the server sends the first load on";

  // The server could not hold the browser's first load: the page is loaded over it, once.
  b.load_content();
  // A repeated call must not add a second navigation.
  b.load_content();
  run_until([&] { return navigated(); });
  const auto navigations = commands("Page.navigate");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0]["params"]["url"], "http://127.0.0.1:4173/index.html");
  EXPECT_EQ(navigations[0]["cookiesSet"], true);
}

TEST_F(FakeBrowser, GeometryIsPlannedBeforeLaunchAndSentOverThePipeAfter) {
  auto& b = backend("normal");
  auto window = b.create(window_config("main", true));
  // The monitor is known before launch, from the monitors callback in the options.
  auto monitor = window->current_monitor();
  ASSERT_TRUE(monitor.ok() && monitor->has_value());
  EXPECT_EQ((*monitor)->width_px, 1366u);
  ASSERT_TRUE(window->set_size({1025, 576}).ok());
  ASSERT_TRUE(window->center().ok());
  ASSERT_TRUE(b.open(loop_, access_, [] {}).ok());
  // Centring 1025x576 on 1366x768 yields the 170,96 passed as launch flags; once attached, the
  // same bounds go over the pipe, since the fake's window opens elsewhere.
  run_until([&] { return navigated() && !commands("Browser.setWindowBounds").empty(); });

  const auto argv = records().at(0)["argv"].get<std::vector<std::string>>();
  EXPECT_THAT(argv, Contains("--window-size=1025,576"));
  EXPECT_THAT(argv, Contains("--window-position=170,96"));
  // The stand-in reports an 800 x 600 window at 0,0, as a remembered placement would.
  auto bounds = commands("Browser.setWindowBounds");
  ASSERT_EQ(bounds.size(), 1u);
  EXPECT_EQ(bounds[0]["params"],
            (json{{"windowId", 7},
                  {"bounds", {{"left", 170}, {"top", 96}, {"width", 1025}, {"height", 576}}}}));

  // Resizing sends new bounds at the old position; centring then sends (1366-800)/2 = 283 and
  // (768-500)/2 = 134, giving three bounds commands in all.
  ASSERT_TRUE(window->set_size({800, 500}).ok());
  ASSERT_TRUE(window->center().ok());
  run_until([&] { return commands("Browser.setWindowBounds").size() == 3; });
  bounds = commands("Browser.setWindowBounds");
  ASSERT_EQ(bounds.size(), 3u);
  EXPECT_EQ(bounds[1]["params"]["bounds"],
            (json{{"left", 170}, {"top", 96}, {"width", 800}, {"height", 500}}));
  EXPECT_EQ(bounds[2]["params"]["bounds"],
            (json{{"left", 283}, {"top", 134}, {"width", 800}, {"height", 500}}));
}

// A hidden window sends no bringToFront until it is shown. shown() turns true at once, while the
// command reaches the fake later.
TEST_F(FakeBrowser, ShowBringsThePageToTheFront) {
  auto& b = backend("normal");
  auto window = b.create(window_config("main", false));
  ASSERT_TRUE(b.open(loop_, access_, [] {}).ok());
  run_until([&] { return navigated(); });
  EXPECT_TRUE(commands("Page.bringToFront").empty());
  ASSERT_TRUE(window->show().ok());
  EXPECT_TRUE(window->shown());
  run_until([&] { return !commands("Page.bringToFront").empty(); });
  const auto front = commands("Page.bringToFront");
  ASSERT_EQ(front.size(), 1u);
  EXPECT_EQ(front[0]["sessionId"], "SESSION1");
}

TEST_F(FakeBrowser, TheUserClosingTheWindowEndsItOnce) {
  for (const char* mode : {"user-closes", "crash"}) {
    SCOPED_TRACE(mode);
    // The log is cleared so records() sees only this mode's run.
    fs::remove(dir_ / "commands.jsonl");
    auto& b = backend(mode);
    b.create(fw::WindowConfig{});
    int closed = 0;
    ASSERT_TRUE(b.open(loop_, access_, [&] { ++closed; }).ok());
    run_until([&] { return closed > 0; });
    // Runs a little longer so a second close report, if one were made, would be counted.
    loop_.run_for(std::chrono::milliseconds(100));  // the pipe's end follows the page's
    EXPECT_EQ(closed, 1);
    const pid_t pid = records().at(0)["pid"];
    // Shutdown must still reap the child that has already exited, and it sends no Browser.close to
    // it.
    b.shutdown();
    EXPECT_FALSE(process_exists(pid)) << "reaped";
    EXPECT_TRUE(commands("Browser.close").empty()) << "nothing left to close";
  }
}

// A double shutdown sends Browser.close once. In "linger" mode the fake ignores it, so the process
// must be killed after the 300 ms close timeout.
TEST_F(FakeBrowser, ShutdownClosesTheBrowserAndKillsOneThatLingers) {
  for (const char* mode : {"normal", "linger"}) {
    SCOPED_TRACE(mode);
    fs::remove(dir_ / "commands.jsonl");
    auto& b = backend(mode, std::chrono::milliseconds(300));
    b.create(fw::WindowConfig{});
    int closed = 0;
    ASSERT_TRUE(b.open(loop_, access_, [&] { ++closed; }).ok());
    run_until([&] { return navigated(); });
    const pid_t pid = records().at(0)["pid"];
    b.shutdown();
    b.shutdown();
    EXPECT_EQ(commands("Browser.close").size(), 1u);
    EXPECT_FALSE(process_exists(pid));
    loop_.run_for(std::chrono::milliseconds(50));
    // A close that shutdown asked for must not call the user-close callback.
    EXPECT_EQ(closed, 0) << "we closed it: no close report";
  }
}

// Opening fails with no window, with two windows, and with an executable that does not exist,
// whose error names the path.
TEST_F(FakeBrowser, OpenRefusesWhatItCannotShow) {
  {
    auto& b = backend("normal");
    EXPECT_FALSE(b.open(loop_, access_, [] {}).ok()) << "no window";
  }
  {
    auto& b = backend("normal");
    b.create(window_config("main", false));
    b.create(window_config("other", false));
    EXPECT_FALSE(b.open(loop_, access_, [] {}).ok()) << "one browser, one window";
  }
  {
    // Built without the fake's flags, since the launch must fail before any browser runs.
    fw::ChromiumOptions options;
    options.executable = dir_ / "missing";
    options.profile_dir = dir_ / "profile";
    auto b = fw::make_chromium_backend(std::move(options));
    b->create(fw::WindowConfig{});
    auto status = b->open(loop_, access_, [] {});
    ASSERT_FALSE(status.ok());
    EXPECT_THAT(status.error(), HasSubstr("missing"));
  }
}

}  // namespace
