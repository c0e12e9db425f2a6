#include "framework/runtime.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "framework/app.hpp"
#include "framework/plugins/sql_plugin.hpp"
#include "framework/process.hpp"

namespace {

namespace fs = std::filesystem;
using fw::Json;

struct Throwing {
  const char* name;
  std::function<void()> body;
};

const std::vector<Throwing> kThrowing = {
    {"bad_alloc", [] { throw std::bad_alloc(); }},
    {"system_error", [] { throw std::system_error(std::make_error_code(std::errc::io_error)); }},
    {"not an exception", [] { throw 42; }},
};

TEST(Runtime, ATaskThatThrowsLeavesThePoolRunning) {
  fw::Runtime runtime(1, 1);
  using Spawn = void (fw::Runtime::*)(std::function<void()>);
  for (const Spawn spawn : {&fw::Runtime::spawn, &fw::Runtime::spawn_blocking})
    for (const auto& c : kThrowing) {
      (runtime.*spawn)(c.body);
      std::promise<void> ran;
      (runtime.*spawn)([&ran] { ran.set_value(); });
      EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
          << c.name;
    }
}

TEST(Runtime, ShutdownGivesUpOnATaskThatDoesNotEnd) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    fw::Runtime runtime(1, 1);
    std::promise<void> started;
    runtime.spawn_blocking([&started, released] {
      started.set_value();
      released.wait();
    });
    started.get_future().wait();
    EXPECT_FALSE(runtime.shutdown_within(std::chrono::milliseconds(0)));
    release.set_value();  // lets the destructor finish its wait
  }
  fw::Runtime idle(1, 1);
  std::promise<void> ran;
  idle.spawn([&ran] { ran.set_value(); });
  ran.get_future().wait();
  EXPECT_TRUE(idle.shutdown_within(std::chrono::hours(1)));
}

constexpr const char* kDb = "sqlite:stop.db";

// Runs a core with the SQL bridge until its setup step sends SIGTERM to the process, with a
// runaway statement and a child process that would run for long running (and, when `stuck`, a
// task that never ends); prints how the run ended when it returns. A core that never stops is
// ended by the alarm, which fails the test.
[[noreturn]] void run_until_sigterm(bool stuck) {
  ::alarm(120);
  const fs::path home = fs::temp_directory_path() / ("runtime-test-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_STATE_HOME");

  fw::plugins::SqlOptions sql;
  sql.databases.push_back({kDb, {}});
  sql.statement_time_limit = std::chrono::hours(24);
  fw::Builder builder;
  builder.plugin(fw::plugins::make_sql_plugin(std::move(sql)));
  auto acl = fw::acl::Resolved::resolve(builder.plugin_manifests(),
                                        {{"page", {"main"}, true, {"sql:default"}}});
  if (!acl) std::_Exit(3);

  fw::App* app = nullptr;
  auto answer = std::make_shared<std::promise<std::string>>();
  auto child = std::make_shared<std::promise<std::string>>();
  builder.setup([&app, answer, child, stuck](fw::AppHandle& handle) {
    app->invoke({"plugin:sql|load", {{"db", kDb}}}, fw::Resolver([](bool, Json) {}));
    app->invoke({"plugin:sql|select",
                 {{"db", kDb},
                  {"query",
                   "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                   "SELECT count(*) FROM c"}}},
                fw::Resolver([answer](bool, Json payload) { answer->set_value(payload.dump()); }));
    handle.spawn_blocking([&handle, child] {
      fw::process::Command sleeper{"sleep", {"1000"}};
      sleeper.stop = handle.stop_token();
      const auto ended = fw::process::run(sleeper);
      child->set_value(ended && ended->status.signal() == SIGKILL ? "killed" : "not killed");
    });
    if (stuck)
      handle.spawn_blocking([] {
        std::promise<void> never;
        never.get_future().wait();
      });
    ::kill(::getpid(), SIGTERM);
  });

  fw::Context context;
  context.config.identifier = "org.example.runtime";
  context.acl = std::move(acl).value();
  fw::RunOptions options;
  options.port = 0;
  options.shutdown_grace = stuck ? std::chrono::milliseconds(0) : std::chrono::hours(24);
  auto built = builder.build(std::move(context), std::move(options));
  if (!built) std::_Exit(4);
  app = built->get();
  const int status = app->run();
  const auto told = [](std::promise<std::string>& promise) {
    auto future = promise.get_future();
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? future.get()
                                                                                 : "unanswered";
  };
  const std::string statement = told(*answer);
  std::fprintf(stderr, "run ended with %d: %s; the child %s\n", status, statement.c_str(),
               told(*child).c_str());
  std::fflush(stderr);
  fs::remove_all(home);
  std::_Exit(status);
}

TEST(RuntimeDeathTest, SigtermEndsTheProcessWhateverIsRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement is interrupted (or refused, if it had not started yet) and the child killed, so
  // every task ends and the run returns.
  EXPECT_EXIT(run_until_sigterm(false), testing::ExitedWithCode(0),
              "run ended with 0: \"database error: the statement was stopped because the "
              "application is closing\"; the child killed");
  // A task that cannot be stopped is left behind: the process ends without it.
  EXPECT_EXIT(run_until_sigterm(true), testing::ExitedWithCode(0), "");
}

}  // namespace
