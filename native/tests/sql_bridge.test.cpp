/*
 * Tests the SQL plugin's page bridge: which database names it opens, one statement per call, bound
 * values and their types, limits on what statements may reach, time limits, threads, closing, the
 * page script, and the migration runner with its _fw_migrations bookkeeping. The SqlBridge fixture
 * points HOME at a fresh folder per test and builds an App holding only the SQL plugin. Its access
 * rules give the page "sql:default" and an app ping permission, and calls are sent through
 * App::invoke just as a page sends them, with the Resolver callback turned into a future. start
 * must run before call, select or execute; TearDown destroys the app before deleting the folder.
 * Some tests open the same file directly to prepare a state or inspect what the bridge left.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/plugins/sql_migrations.hpp"
#include "framework/plugins/sql_plugin.hpp"
#include "framework/plugins/sqlite_connection.hpp"

namespace {

namespace fs = std::filesystem;
using fw::Json;
using fw::plugins::SqlOptions;
using fw::sql::Migration;

// The identifier names the folder under ".local/share" where the bridge keeps its databases, the
// folder config_dir_ points at.
constexpr const char* kIdentifier = "org.example.sqlbridge";
// The one configured name; the bridge maps it to "test.db" in that folder.
constexpr const char* kDb = "sqlite:test.db";

// "value" has no declared type, so each value keeps the storage class it was bound with, which the
// type round-trip test reads back with typeof.
const Migration kItems{1, "items and a parent-child pair",
                       "CREATE TABLE items (id INTEGER PRIMARY KEY, label TEXT, value);\n"
                       "CREATE TABLE parents (id TEXT PRIMARY KEY NOT NULL);\n"
                       "CREATE TABLE children (id INTEGER PRIMARY KEY,\n"
                       "    parent_id TEXT NOT NULL REFERENCES parents(id));\n"};
// A second version, used to check ordering, bookkeeping and partial runs.
const Migration kTags{2, "tags", "CREATE TABLE tags (name TEXT NOT NULL);\n"};

// One configured database with its migrations and reserved versions; by default it is also
// preloaded, so it is open once the app is built.
SqlOptions options_with(std::vector<Migration> migrations, std::vector<std::int64_t> reserved = {},
                        std::vector<std::string> preload = {kDb}) {
  SqlOptions options;
  options.databases.push_back({kDb, {std::move(migrations), std::move(reserved)}});
  options.preload = std::move(preload);
  return options;
}

// The resolver's success flag and payload.
struct Answer {
  bool ok = false;
  Json payload;
};

// Every file below `root`, relative to it.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), root).string());
  return out;
}

// A temporary home with an application that has only the SQL bridge; page calls pass the
// permission check and run on the runtime exactly as calls from a page do.
class SqlBridge : public testing::Test {
 protected:
  // The name holds the process id and the test name, so parallel or repeated tests do not share
  // files. The XDG variables are unset so the data folder comes from HOME, which config_dir_
  // assumes.
  void SetUp() override {
    home_ =
        fs::temp_directory_path() / ("sql-bridge-test-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
    config_dir_ = home_ / ".local/share" / kIdentifier;
  }
  // The app goes first so its connections close before their files are deleted.
  void TearDown() override {
    app_.reset();
    fs::remove_all(home_);
  }

  // Adds an "app" manifest whose "allow-ping" permission covers "ping", then resolves a capability
  // giving window "main" both the SQL default set and that permission. An access-rule failure is
  // returned as an error instead of building.
  fw::Result<std::unique_ptr<fw::App>> build(SqlOptions options, fw::RunOptions run = {},
                                             fw::CommandDispatcher dispatcher = {}) {
    fw::Builder builder;
    builder.plugin(fw::plugins::make_sql_plugin(std::move(options)));
    if (dispatcher) builder.dispatcher(std::move(dispatcher));
    auto manifests = builder.plugin_manifests();
    manifests.push_back({"app", {{"allow-ping", {"ping"}, {}, {}}}});
    auto resolved = fw::acl::Resolved::resolve(
        manifests, {{"page", {"main"}, true, {"sql:default", "app:allow-ping"}}});
    if (!resolved) return fw::make_error(resolved.error());
    fw::Context context;
    context.config.identifier = kIdentifier;
    context.acl = std::move(resolved).value();
    return builder.build(std::move(context), std::move(run));
  }

  // Builds the application used by `call`; fails the test when the set-up fails.
  void start(SqlOptions options = options_with({kItems}), fw::RunOptions run = {},
             fw::CommandDispatcher dispatcher = {}) {
    // Fails the test on any set-up error, including migration refusals.
    auto app = build(std::move(options), std::move(run), std::move(dispatcher));
    ASSERT_TRUE(app) << app.error();
    app_ = std::move(app).value();
  }

  // Sends a call by its full name without waiting for the answer.
  std::future<Answer> send(const std::string& command, Json args) {
    // The promise is shared with the callback, which may run on another thread after send returns,
    // so it must outlive this frame.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    app_->invoke(fw::Invocation{command, std::move(args)},
                 fw::Resolver([promise](bool ok, Json payload) {
                   promise->set_value({ok, std::move(payload)});
                 }));
    return future;
  }

  Answer call(const std::string& command, Json args) {
    // The plugin's commands are named "plugin:sql|" plus the command.
    auto future = send("plugin:sql|" + command, std::move(args));
    return future.get();
  }

  Json select(const std::string& query, Json values = Json::array()) {
    // Any failure is reported with its query, and its payload is returned all the same.
    const Answer answer = call("select", {{"db", kDb}, {"query", query}, {"values", values}});
    EXPECT_TRUE(answer.ok) << query << ": " << answer.payload;
    return answer.payload;
  }

  Answer execute(const std::string& query, Json values = Json::array()) {
    return call("execute", {{"db", kDb}, {"query", query}, {"values", values}});
  }

  // The test database opened directly, to prepare a state before the bridge sees it.
  std::unique_ptr<fw::sql::Connection> open_directly() {
    // The folder is created first so opening can create the file; a failed open is recorded and
    // gives nullptr.
    fs::create_directories(config_dir_);
    auto connection = fw::sql::Connection::open(config_dir_ / "test.db");
    EXPECT_TRUE(connection) << connection.error();
    return connection ? std::move(connection).value() : nullptr;
  }

  fs::path home_;
  fs::path config_dir_;
  std::unique_ptr<fw::App> app_;
};

TEST_F(SqlBridge, RefusesEveryNameButTheConfiguredOne) {
  start();
  const fs::path outside = home_ / "outside.db";
  // Names that point elsewhere, name the same file another way ("./", trailing slash, trailing
  // space, upper-case scheme), lack the scheme, or ask for memory or another scheme; only the
  // exact configured text is accepted.
  const std::vector<std::string> names = {
      "sqlite:other.db",  "sqlite:../test.db", "sqlite:/tmp/x.db", "sqlite:" + outside.string(),
      "sqlite:./test.db", "sqlite:test.db/",   "test.db",          outside.string(),
      "sqlite:",          "SQLITE:test.db",    "sqlite:test.db ",  "",
      "sqlite::memory:",  "file:test.db"};
  const auto before = files_below(home_);
  // Records whether "/tmp/x.db" existed beforehand, so a leftover from elsewhere does not fail the
  // test.
  const bool tmp_existed = fs::exists("/tmp/x.db");
  for (const auto& name : names)
    for (const std::string command : {"load", "select", "execute", "close"}) {
      const Answer answer =
          call(command, {{"db", name}, {"query", "CREATE TABLE t (x)"}, {"values", Json::array()}});
      ASSERT_FALSE(answer.ok) << command << " " << name;
      // The refused name appears JSON-quoted, so an empty name shows as two quotes.
      EXPECT_EQ(answer.payload, "database error: unable to open database " + Json(name).dump() +
                                    ": only the configured databases can be opened")
          << command << " " << name;
    }
  EXPECT_EQ(files_below(home_), before);
  EXPECT_EQ(fs::exists("/tmp/x.db"), tmp_existed);
}

TEST(DatabaseFile, OnlyAPlainFileNameInsideTheFolder) {
  const fs::path dir = "/base";
  // A dot-leading single name is accepted as a plain file name in the folder.
  EXPECT_EQ(fw::plugins::database_file("sqlite:app.db", dir).value(), dir / "app.db");
  EXPECT_EQ(fw::plugins::database_file("sqlite:.hidden", dir).value(), dir / ".hidden");
  // Refused: parent or absolute paths, either kind of separator, "." and "..", an empty name, no
  // scheme, another scheme, and an embedded NUL, kept by giving the length 10 explicitly.
  const std::vector<std::string> refused = {"sqlite:../x.db",  "sqlite:/tmp/x.db",
                                            "sqlite:a/b.db",   "sqlite:a\\b.db",
                                            "sqlite:..",       "sqlite:.",
                                            "sqlite:",         "app.db",
                                            "postgres:app.db", std::string("sqlite:a\0b", 10)};
  for (const auto& name : refused) EXPECT_FALSE(fw::plugins::database_file(name, dir)) << name;
}

TEST_F(SqlBridge, MisconfiguredOptionsFailTheSetUp) {
  SqlOptions path_name = options_with({kItems});
  // A configured name that is not a plain file name fails the whole build, and no file appears
  // where it points.
  path_name.databases.push_back({"sqlite:../escape.db", {}});
  auto built = build(std::move(path_name));
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().find("\"sqlite:../escape.db\" is not of the form"), std::string::npos)
      << built.error();

  // Preloading a name that is not configured also fails the build.
  auto unknown_preload = build(options_with({kItems}, {}, {kDb, "sqlite:other.db"}));
  ASSERT_FALSE(unknown_preload);
  EXPECT_NE(unknown_preload.error().find("sqlite:other.db is not configured"), std::string::npos);
  EXPECT_FALSE(fs::exists(home_ / ".local/share/escape.db"));
}

TEST_F(SqlBridge, ValuesAreBoundAndNeverBecomeSql) {
  start();
  // Text shaped to end a quoted literal and drop the table.
  const std::string hostile = "x'); DROP TABLE items; --";
  const Answer inserted = execute("INSERT INTO items (label) VALUES (?)", {hostile});
  ASSERT_TRUE(inserted.ok) << inserted.payload;
  // The text is stored as given and the table still exists.
  EXPECT_EQ(select("SELECT label FROM items"),
            Json::parse(R"([{"label": "x'); DROP TABLE items; --"}])"));
  EXPECT_EQ(select("SELECT count(*) AS n FROM items WHERE label = ?", {hostile}),
            Json::parse(R"([{"n": 1}])"));
}

TEST_F(SqlBridge, OneStatementPerCall) {
  start();
  struct Case {
    std::string query;
    bool accepted;
  };
  // After one statement only a semicolon, whitespace and comments may follow; a second statement
  // or stray text is refused, as are an empty query and one holding only a comment.
  const std::vector<Case> cases = {
      {"SELECT 1 AS one", true},
      {"SELECT 1 AS one;", true},
      {"SELECT 1 AS one; -- a closing comment\n  ", true},
      {"SELECT 1 AS one; /* block */", true},
      {"SELECT 1 AS one; DROP TABLE items", false},
      {"SELECT 1 AS one; SELECT 2", false},
      {"SELECT 1 AS one; garbage", false},
      {"", false},
      {"  -- nothing but a comment", false},
  };
  for (const auto& c : cases) {
    const Answer answer = call("select", {{"db", kDb}, {"query", c.query}});
    EXPECT_EQ(answer.ok, c.accepted) << c.query << ": " << answer.payload;
    if (!c.accepted) {
      EXPECT_TRUE(answer.payload.get<std::string>().starts_with("database error: ")) << c.query;
    }
  }
  // The same rule holds for execute, and the table survives.
  EXPECT_FALSE(execute("DELETE FROM items; DROP TABLE items").ok);
  EXPECT_EQ(select("SELECT count(*) AS n FROM sqlite_master WHERE name = 'items'"),
            Json::parse(R"([{"n": 1}])"));
}

TEST_F(SqlBridge, ValuesRoundTripWithTheirTypes) {
  start();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    Json bound;
    Json read;
    std::string type;
  };
  // The int64 limits and 2^53+1 must come back exactly, so values never pass through a double; an
  // unsigned 2^62 fits int64 and is stored as an integer; booleans are stored as 1 and 0.
  const std::vector<Case> cases = {
      {kMax, kMax, "integer"},
      {kMin, kMin, "integer"},
      {(std::int64_t{1} << 53) + 1, (std::int64_t{1} << 53) + 1, "integer"},
      {std::uint64_t{1} << 62, std::int64_t{1} << 62, "integer"},
      {-1, -1, "integer"},
      {0, 0, "integer"},
      {1.5, 1.5, "real"},
      {-0.25, -0.25, "real"},
      {"text", "text", "text"},
      {"", "", "text"},
      {"ünïcødé ✓", "ünïcødé ✓", "text"},
      {nullptr, nullptr, "null"},
      {true, 1, "integer"},
      {false, 0, "integer"},
  };
  for (const auto& c : cases) {
    // Emptied each time so exactly one row is read back.
    ASSERT_TRUE(execute("DELETE FROM items").ok);
    const Answer inserted = execute("INSERT INTO items (value) VALUES (?)", Json::array({c.bound}));
    ASSERT_TRUE(inserted.ok) << c.bound << ": " << inserted.payload;
    const Json rows = select("SELECT value, typeof(value) AS type FROM items");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["value"], c.read) << c.bound;
    // Comparing the dumped text also catches an integer read back as a real, such as 1 against
    // 1.0.
    EXPECT_EQ(rows[0]["value"].dump(), c.read.dump()) << "exact text of " << c.bound;
    EXPECT_EQ(rows[0]["type"], c.type) << c.bound;
  }
  // Blobs read back as arrays of byte values, and an empty blob as an empty array.
  EXPECT_EQ(select("SELECT x'00ff10' AS b, zeroblob(0) AS empty"),
            Json::parse(R"([{"b": [0, 255, 16], "empty": []}])"));
}

TEST_F(SqlBridge, UnusableValuesAreRefused) {
  start();
  struct Case {
    Json values;
    std::string message;
  };
  // Positions are counted from 1; the count check runs both ways, and the largest uint64 does not
  // fit a 64-bit signed integer.
  const std::vector<Case> cases = {
      {Json::array({Json::array({1})}), "value 1 has the unsupported type array"},
      {Json::array({Json::object({{"a", 1}})}), "value 1 has the unsupported type object"},
      {"text", "the values must be an array, not string"},
      {Json::array({1, 2}), "the query has 1 parameters but 2 values were given"},
      {Json::array(), "the query has 1 parameters but 0 values were given"},
      {Json::array({std::numeric_limits<std::uint64_t>::max()}),
       "value 1 is larger than a 64-bit integer"},
  };
  for (const auto& c : cases) {
    const Answer answer = execute("INSERT INTO items (value) VALUES (?)", c.values);
    EXPECT_FALSE(answer.ok) << c.values;
    EXPECT_EQ(answer.payload, "database error: " + c.message) << c.values;
  }
  // No refused call inserted a row.
  EXPECT_EQ(select("SELECT count(*) AS n FROM items"), Json::parse(R"([{"n": 0}])"));

  // A missing key is refused by argument parsing before the plugin runs.
  const Answer missing = call("select", {{"db", kDb}});
  EXPECT_EQ(missing.payload,
            "invalid args `query` for command `select`: command select missing required key query");
}

TEST_F(SqlBridge, ExecuteReportsTheChangesOfItsOwnStatement) {
  start();
  // After the explicit id 41, the next automatic id is 42.
  const Answer first = execute("INSERT INTO items (id, label) VALUES (?, ?)", {41, "a"});
  EXPECT_EQ(first.payload, Json::parse(R"({"rowsAffected": 1, "lastInsertId": 41})"));
  const Answer second = execute("INSERT INTO items (label) VALUES (?)", {"b"});
  EXPECT_EQ(second.payload, Json::parse(R"({"rowsAffected": 1, "lastInsertId": 42})"));
  const Answer updated = execute("UPDATE items SET label = ?", {"c"});
  // Both rows are updated, so the count is 2.
  EXPECT_EQ(updated.payload["rowsAffected"], 2);
  // A statement that changes no row must not report the previous statement's count.
  const Answer created = execute("CREATE TABLE other (x)");
  EXPECT_EQ(created.payload["rowsAffected"], 0);
  const Answer none = execute("DELETE FROM items WHERE id = ?", {7});
  EXPECT_EQ(none.payload["rowsAffected"], 0);
}

// Inserting a child with no parent is refused; after the parent exists the insert succeeds, and
// deleting the parent while a child refers to it is refused.
TEST_F(SqlBridge, ForeignKeysAreEnforced) {
  start();
  const Answer orphan = execute("INSERT INTO children (parent_id) VALUES (?)", {"nobody"});
  ASSERT_FALSE(orphan.ok);
  EXPECT_NE(orphan.payload.get<std::string>().find("FOREIGN KEY constraint failed"),
            std::string::npos)
      << orphan.payload;
  ASSERT_TRUE(execute("INSERT INTO parents (id) VALUES (?)", {"p"}).ok);
  EXPECT_TRUE(execute("INSERT INTO children (parent_id) VALUES (?)", {"p"}).ok);
  EXPECT_FALSE(execute("DELETE FROM parents").ok);
}

TEST_F(SqlBridge, StatementsCannotWriteOtherFiles) {
  start();
  const fs::path target = home_ / "copy.db";
  // Both statements would create a file at target; the refusal comes from an authorizer, whose
  // message contains "authoriz".
  for (const std::string query : {"ATTACH ? AS other", "VACUUM INTO ?"}) {
    const Answer answer = execute(query, {target.string()});
    EXPECT_FALSE(answer.ok) << query;
    EXPECT_NE(answer.payload.get<std::string>().find("authoriz"), std::string::npos)
        << answer.payload;
  }
  EXPECT_FALSE(execute("PRAGMA temp_store_directory = '" + home_.string() + "'").ok);
  EXPECT_FALSE(fs::exists(target));
  // A plain VACUUM uses only the database's own temporary storage and stays allowed.
  EXPECT_TRUE(execute("VACUUM").ok) << "the private temporary database stays allowed";
}

TEST_F(SqlBridge, NewFileIsWriteAheadLoggedAnExistingOneKeepsItsMode) {
  start();
  EXPECT_EQ(select("PRAGMA journal_mode"), Json::parse(R"([{"journal_mode": "wal"}])"));
  // The app is dropped so its connection closes before the folder is removed.
  app_.reset();

  fs::remove_all(config_dir_);
  {
    auto connection = open_directly();  // creates the file in WAL mode as well
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("PRAGMA journal_mode = DELETE", Json::array()));
  }
  start();
  // An existing file keeps the mode it had, while foreign keys are still switched on for the
  // bridge's connection.
  EXPECT_EQ(select("PRAGMA journal_mode"), Json::parse(R"([{"journal_mode": "delete"}])"));
  EXPECT_EQ(select("PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys": 1}])"));
}

TEST_F(SqlBridge, CloseEndsTheConnectionUntilTheNextLoad) {
  // An empty preload list leaves the database unopened until a load call.
  start(options_with({kItems}, {}, {}));
  EXPECT_EQ(call("select", {{"db", kDb}, {"query", "SELECT 1"}}).payload,
            "database error: database sqlite:test.db is not loaded");
  // load answers with the name, and a repeated load is accepted.
  EXPECT_EQ(call("load", {{"db", kDb}}).payload, kDb);
  EXPECT_EQ(call("load", {{"db", kDb}}).payload, kDb);
  EXPECT_EQ(select("SELECT count(*) AS n FROM items"), Json::parse(R"([{"n": 0}])"));
  // close answers true when it closed a connection and false when none was open.
  EXPECT_EQ(call("close", {{"db", kDb}}).payload, true);
  EXPECT_EQ(call("close", {{"db", kDb}}).payload, false);
  EXPECT_FALSE(call("select", {{"db", kDb}, {"query", "SELECT 1"}}).ok);
  EXPECT_EQ(call("load", {{"db", kDb}}).payload, kDb);
  EXPECT_TRUE(call("select", {{"db", kDb}, {"query", "SELECT 1"}}).ok);
}

TEST_F(SqlBridge, ConcurrentCallsEachGetTheirOwnInsertId) {
  start();
  // 400 inserts sent at once, each with its own label.
  constexpr int kCalls = 400;
  std::vector<std::future<Answer>> answers;
  std::vector<std::shared_ptr<std::promise<Answer>>> promises;
  for (int i = 0; i < kCalls; ++i) {
    auto promise = std::make_shared<std::promise<Answer>>();
    answers.push_back(promise->get_future());
    app_->invoke(fw::Invocation{"plugin:sql|execute",
                                {{"db", kDb},
                                 {"query", "INSERT INTO items (label) VALUES (?)"},
                                 {"values", {"call " + std::to_string(i)}}}},
                 fw::Resolver([promise](bool ok, Json payload) {
                   promise->set_value({ok, std::move(payload)});
                 }));
  }
  std::set<std::int64_t> ids;
  for (int i = 0; i < kCalls; ++i) {
    const Answer answer = answers[i].get();
    ASSERT_TRUE(answer.ok) << answer.payload;
    const std::int64_t id = answer.payload["lastInsertId"];
    ids.insert(id);
    // Each call's lastInsertId must lead back to its own label, so the id comes from that call's
    // statement and not from another one run in between.
    EXPECT_EQ(select("SELECT label FROM items WHERE id = ?", {id}),
              Json::array({{{"label", "call " + std::to_string(i)}}}));
  }
  // All 400 ids are distinct.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCalls));
}

// Counts without end: only an interruption ends it.
constexpr const char* kRunaway =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

TEST_F(SqlBridge, ARunawayStatementIsStoppedAtTheTimeLimit) {
  SqlOptions options = options_with({kItems});
  // With a zero limit any statement that runs long enough to be checked is stopped.
  options.statement_time_limit = std::chrono::milliseconds(0);
  start(std::move(options));
  for (const std::string command : {"select", "execute"}) {
    const Answer answer = call(command, {{"db", kDb}, {"query", kRunaway}});
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.payload, "database error: the statement ran longer than 0 ms and was stopped")
        << command;
  }
  // A short statement does not reach the clock, and the connection serves the next call.
  EXPECT_EQ(select("SELECT 1 AS one"), Json::parse(R"([{"one": 1}])"));
}

// With one asynchronous thread, any bridge call that took it would keep "ping" from answering.
TEST_F(SqlBridge, ARunningStatementHoldsOnlyItsOwnDatabase) {
  SqlOptions options = options_with({kItems});
  // A limit no test reaches, so only closing the app stops the runaway.
  options.statement_time_limit = std::chrono::hours(24);
  fw::RunOptions run;
  run.async_threads = 1;
  run.blocking_threads = 2;
  // The dispatcher answers "ping" from a task spawned on the app; with a single async thread, that
  // answer can come only if no SQL call occupies it.
  start(std::move(options), std::move(run),
        [](const fw::Invocation& call, const fw::Resolver& resolver, fw::AppHandle& app) {
          if (call.command != "ping") return false;
          app.spawn([resolver] { resolver.resolve("pong"); });
          return true;
        });
  auto runaway = send("plugin:sql|select", {{"db", kDb}, {"query", kRunaway}});
  std::vector<std::future<Answer>> waiting;
  // Eight calls on the same database queue behind the runaway.
  for (int i = 0; i < 8; ++i)
    waiting.push_back(send("plugin:sql|select", {{"db", kDb}, {"query", "SELECT 1"}}));
  for (int i = 0; i < 8; ++i) {
    auto pong = send("ping", Json::object());
    // Each ping must answer while the runaway still holds the database.
    ASSERT_EQ(pong.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(pong.get().payload, "pong");
  }
  // Stopping the application interrupts the statement; the calls queued behind it are refused.
  app_.reset();
  ASSERT_EQ(runaway.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const std::string closing =
      "database error: the statement was stopped because the application is closing";
  EXPECT_EQ(runaway.get().payload, closing);
  for (auto& answer : waiting) {
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get().payload, closing);
  }
}

TEST_F(SqlBridge, NativeInternalsStayOutOfReach) {
  start();
  // The tokenizer function answers with the address of native code.
  for (const std::string query :
       {"SELECT fts3_tokenizer('simple')", "SELECT FTS3_Tokenizer('porter') AS p",
        "SELECT x FROM (SELECT fts3_tokenizer('simple') AS x)"}) {
    const Answer answer = call("select", {{"db", kDb}, {"query", query}});
    EXPECT_FALSE(answer.ok) << query << ": " << answer.payload;
    EXPECT_NE(answer.payload.dump().find("not authorized"), std::string::npos) << answer.payload;
  }
  // Defensive mode: the schema cannot be rewritten by hand, whatever the pragmas say.
  EXPECT_TRUE(execute("PRAGMA writable_schema = ON").ok);
  const Answer rewrite =
      execute("UPDATE sqlite_master SET sql = 'CREATE TABLE items (x)' WHERE name = 'items'");
  EXPECT_FALSE(rewrite.ok);
  EXPECT_NE(rewrite.payload.dump().find("may not be modified"), std::string::npos)
      << rewrite.payload;
}

TEST(Connection, RowsKeepTheStatementsColumnOrder) {
  const fs::path file = fs::temp_directory_path() / ("sql-order-" + std::to_string(::getpid()));
  {
    auto connection = fw::sql::Connection::open(file);
    ASSERT_TRUE(connection) << connection.error();
    // Columns are named out of alphabetical order, so the dump shows the statement's order is
    // kept.
    auto rows = (*connection)->select("SELECT 2 AS zebra, 1 AS apple, 3 AS mango", Json::array());
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->dump(), R"([{"zebra":2,"apple":1,"mango":3}])");
  }
  // Removes the database file and its WAL and shared-memory files.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
}

// Runs a script under node with stderr merged into the output and reads until end of file; if the
// pipe cannot be opened the output is empty.
std::string run_node(const fs::path& script) {
  std::string output;
  const std::string command = "node " + script.string() + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return output;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) output += buffer.data();
  return output;
}

TEST(SqlPageScript, CallsTheBridgeThroughTheCoreInvoke) {
  // Skipped when node is not available.
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  // The global name holds a quote and a closing script tag, so the script must escape both.
  const std::string global = "odd\"</script>name";
  const auto plugin = fw::plugins::make_sql_plugin({});
  const std::string script = plugin->page_script(global);
  EXPECT_EQ(script.find("</script>"), std::string::npos);

  const fs::path file =
      fs::temp_directory_path() / ("sql-page-script-" + std::to_string(::getpid()) + ".js");
  // The harness stubs core.invoke on the global object to record each call, runs the four bridge
  // functions in order, and prints what was recorded.
  std::ofstream(file) << "globalThis.window = {};\n"
                      << script << "\n"
                      << "const calls = [];\n"
                      << "const root = window[" << Json(global).dump() << "];\n"
                      << "root.core = { invoke: (cmd, args) => { calls.push([cmd, args]); "
                         "return Promise.resolve(cmd); } };\n"
                      << "(async () => {\n"
                      << "  await root.sql.load('sqlite:a.db');\n"
                      << "  await root.sql.select('sqlite:a.db', 'SELECT ?', [1]);\n"
                      << "  await root.sql.execute('sqlite:a.db', 'DELETE FROM t');\n"
                      << "  await root.sql.close('sqlite:a.db');\n"
                      << "  console.log(JSON.stringify(calls));\n"
                      << "})();\n";
  const std::string output = run_node(file);
  fs::remove(file);
  // Parsing without exceptions turns bad output into a value that fails the comparison; execute
  // sends an empty "values" array when none is given.
  EXPECT_EQ(Json::parse(output, nullptr, false), Json::parse(R"([
    ["plugin:sql|load", {"db": "sqlite:a.db"}],
    ["plugin:sql|select", {"db": "sqlite:a.db", "query": "SELECT ?", "values": [1]}],
    ["plugin:sql|execute", {"db": "sqlite:a.db", "query": "DELETE FROM t", "values": []}],
    ["plugin:sql|close", {"db": "sqlite:a.db"}]
  ])"))
      << output;
}

// ---- the migration runner ----

std::string hex(const std::string& bytes) {
  // Two lower-case digits per byte; the buffer holds two digits and the terminating NUL.
  std::string out;
  char buffer[3];
  for (const unsigned char byte : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02x", byte);
    out += buffer;
  }
  return out;
}

TEST(Sha384, IsTheStandardDigest) {
  EXPECT_EQ(hex(fw::sql::sha384("abc")),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
            "8086072ba1e7cc2358baeca134c825a7");
}

TEST_F(SqlBridge, BookkeepingRecordsEachAppliedMigration) {
  // Migrations are given out of version order; the bookkeeping rows are read ordered by version.
  start(options_with({kTags, kItems}));
  const Json rows = select(
      "SELECT version, description, success, hex(checksum) AS checksum, length(checksum) AS size, "
      "execution_time >= 0 AS timed, installed_on IS NOT NULL AS dated FROM _fw_migrations "
      "ORDER BY version");
  ASSERT_EQ(rows.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Migration& m = i == 0 ? kItems : kTags;
    EXPECT_EQ(rows[i]["version"], m.version);
    EXPECT_EQ(rows[i]["description"], m.description);
    EXPECT_EQ(rows[i]["success"], 1);
    // A SHA-384 digest is 48 bytes.
    EXPECT_EQ(rows[i]["size"], 48);
    std::string expected = hex(fw::sql::sha384(m.sql));
    // SQLite's hex() writes upper-case digits, so the expected text is raised to match.
    for (auto& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(rows[i]["checksum"], expected);
    EXPECT_EQ(rows[i]["timed"], 1);
    EXPECT_EQ(rows[i]["dated"], 1);
  }
}

TEST_F(SqlBridge, RefusedDatabasesFailTheSetUpAndStayAsTheyWere) {
  struct Case {
    std::string name;
    std::string prepare;  // run on a database that has kItems applied
    SqlOptions options;
    std::string refusal;  // empty: the set-up succeeds
    std::string tables_after;
    std::string versions_after;
  };
  // One trailing space changes the checksum while version and description stay the same.
  const Migration changed{1, kItems.description, kItems.sql + " "};
  // The table is created and then the insert fails, so the whole migration must be rolled back,
  // leaving no "half" table.
  const Migration failing{3, "fails halfway",
                          "CREATE TABLE half (x);\nINSERT INTO missing VALUES (1);\n"};
  const std::string unknown = "INSERT INTO _fw_migrations VALUES (9, 'x', 0, 1, x'00', 0)";
  // Each case starts from a database with kItems applied plus an optional prepare script, then
  // builds the bridge. Refusals leave tables and versions as they were; reserving version 9 lets
  // the build go on and apply tags.
  const std::vector<Case> cases = {
      {"failed", "UPDATE _fw_migrations SET success = 0", options_with({kItems, kTags}),
       "migration 1 did not complete and the database is partially migrated",
       "_fw_migrations children items parents", "1"},
      {"unknown", unknown, options_with({kItems, kTags}),
       "migration 9 is recorded as applied but unknown to this build",
       "_fw_migrations children items parents", "1 9"},
      {"reserved", unknown, options_with({kItems, kTags}, {9}), "",
       "_fw_migrations children items parents tags", "1 2 9"},
      {"changed", "", options_with({changed, kTags}),
       "migration 1 (items and a parent-child pair) was changed after it was applied (its "
       "checksum differs)",
       "_fw_migrations children items parents", "1"},
      {"sql error", "", options_with({kItems, kTags, failing}),
       "migration 3 (fails halfway) failed: no such table: missing (code 1)",
       "_fw_migrations children items parents tags", "1 2"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh file.
    fs::remove_all(config_dir_);
    {
      auto connection = open_directly();
      ASSERT_TRUE(connection);
      // Applies kItems with no reserved versions.
      ASSERT_TRUE(fw::sql::migrate(*connection, {{kItems}, {}}));
      if (!c.prepare.empty()) {
        ASSERT_TRUE(connection->exclusive(
            [&](sqlite3* db) { return fw::sql::exec_script(db, c.prepare); }));
      }
    }
    auto built = build(c.options);
    if (c.refusal.empty()) {
      EXPECT_TRUE(built) << c.name << ": " << built.error();
    } else {
      ASSERT_FALSE(built) << c.name;
      EXPECT_EQ(built.error(),
                "plugin sql failed to set up: database error: database sqlite:test.db refused: " +
                    c.refusal)
          << c.name;
    }
    // Replacing the result destroys any built app, closing its connection before the file is
    // reopened directly.
    built = fw::make_error("closed");

    auto connection = open_directly();
    ASSERT_TRUE(connection);
    // Table names and applied versions are joined in sorted order, giving one string to compare
    // per case.
    auto tables = connection->select(
        "SELECT group_concat(name, ' ') AS names FROM (SELECT name FROM sqlite_master "
        "WHERE type = 'table' ORDER BY name)",
        Json::array());
    auto versions = connection->select(
        "SELECT group_concat(version, ' ') AS versions FROM (SELECT version FROM "
        "_fw_migrations ORDER BY version)",
        Json::array());
    ASSERT_TRUE(tables && versions);
    EXPECT_EQ((*tables)[0]["names"], c.tables_after) << c.name;
    EXPECT_EQ((*versions)[0]["versions"], c.versions_after) << c.name;
  }
}

}  // namespace
