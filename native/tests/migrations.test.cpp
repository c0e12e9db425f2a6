/*
 * Pins the application's database migrations and checks what they produce. Each migration text is
 * fixed by version, description, line count and SHA-384, because databases keep the checksum of
 * every text they applied. SchemaTest opens a scratch SQLite file and checks the schema and data
 * that result from a fresh migrate and from an upgrade at version 4. It also checks that recorded
 * versions 3 and 5 pass only while they are reserved. The start-up tests run the real application
 * start against a temporary HOME: one expects a refusal when a recorded text differs, the other
 * expects a migrated database that answers a query sent through the plugin.
 */
#include "storage/migrations.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/app_config.hpp"
#include "app/context.hpp"
#include "app/run.hpp"
#include "framework/paths.hpp"
#include "framework/plugins/sql_migrations.hpp"
#include "framework/plugins/sqlite_connection.hpp"

namespace {

namespace fs = std::filesystem;
using fw::Json;
using fw::sql::Migration;

// Two lowercase hex digits per byte, in a buffer of three with room for the terminator; reading
// each byte as unsigned char keeps values above 0x7f from sign-extending into extra digits.
std::string hex(const std::string& bytes) {
  std::string out;
  char buffer[3];
  for (const unsigned char byte : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02x", byte);
    out += buffer;
  }
  return out;
}

// The real migrations up to and including `last`.
std::vector<Migration> migrations_through(std::int64_t last) {
  // The order of migrations() is kept and only versions up to `last` are taken, so a limit of 4
  // gives versions 1, 2 and 4.
  std::vector<Migration> out;
  for (const auto& migration : quorbis::storage::migrations())
    if (migration.version <= last) out.push_back(migration);
  return out;
}

fw::sql::MigrationSet app_schema() {
  // The reserved list goes with the migrations, so databases that recorded 3 or 5 can still open.
  return {quorbis::storage::migrations(), quorbis::storage::reserved_migration_versions()};
}

TEST(MigrationTexts, AreTheStoredFormatByteForByte) {
  // The checksums are recorded in every installed database: a text that changes, even by one
  // blank or a line ending, makes all of them refuse to open.
  struct Expected {
    std::int64_t version;
    std::string description;
    std::size_t lines;
    std::string sha384;
  };
  const std::vector<Expected> expected = {
      {1, "create initial tables with category-based exercises", 42,
       "0cac0fc80a92f592febe6bc971b7815c9614033b74d9a8f5fd31a8f0e0288b7d092429afbde04eee343a8446a5"
       "bdbde5"},
      {2, "add schedule_days column to exercises table", 8,
       "2f685918b9b979dcb5c93d3e4fc200564c6a51aa11585dd74b81f8c9b702e8b177264bb3e5f20f458d98e513be"
       "9f8dc9"},
      {4, "add camera setups table and camera_setup_id to exercises", 26,
       "f41c92686610a364cf4e024d35d82439309a6c6f2d100012c93bef76220fe9a0c21152b9a95d1bf01ac9c85968"
       "859bc4"},
      {6, "simplify exercise system", 60,
       "85b91b7dba554a97082f6f16fc1a6e75f325e496bdb6f2a2100667175b03b43f1db5ed33056d2bba0448b7421e"
       "17266a"},
      {7, "add bookmarked_for_physio flag to videos", 7,
       "1f48dc0df4d2ed194d4d617898e8ed64b1ccad1593181791a981509460ab332b76fe6e2a47d368bdb9b7595d0a"
       "073552"},
      {8, "add exercise lists and exercise list items", 26,
       "7df0793d3413bb5c4168ae9868030c5b191b80bae80146e0f3605241081afb755275d17c4a71bf68c4508972e9"
       "605fb1"},
  };
  const auto migrations = quorbis::storage::migrations();
  ASSERT_EQ(migrations.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& m = migrations[i];
    const auto& e = expected[i];
    EXPECT_EQ(m.version, e.version);
    EXPECT_EQ(m.description, e.description);
    // Line count, the absence of carriage returns and the final ";\n" are checked one by one, so a
    // failure says which property changed, not just that the hash differs.
    EXPECT_EQ(std::count(m.sql.begin(), m.sql.end(), '\n'), static_cast<long>(e.lines))
        << e.version;
    EXPECT_EQ(m.sql.find('\r'), std::string::npos) << e.version;
    EXPECT_TRUE(m.sql.ends_with(";\n")) << e.version;
    EXPECT_EQ(hex(fw::sql::sha384(m.sql)), e.sha384) << e.version;
  }
  EXPECT_EQ(quorbis::storage::reserved_migration_versions(), (std::vector<std::int64_t>{3, 5}));
}

TEST(MigrationTexts, TheBridgeIsConfiguredForTheOneDatabasePreloaded) {
  // Exactly one database, known to the bridge as "sqlite:app.db", carries all six migrations and
  // the two reserved versions, and is opened at start.
  const auto options = quorbis::storage::sql_options();
  ASSERT_EQ(options.databases.size(), 1u);
  EXPECT_EQ(options.databases[0].name, "sqlite:app.db");
  EXPECT_EQ(options.databases[0].schema.migrations.size(), 6u);
  EXPECT_EQ(options.databases[0].schema.reserved_versions, (std::vector<std::int64_t>{3, 5}));
  EXPECT_EQ(options.preload, (std::vector<std::string>{"sqlite:app.db"}));
}

// A scratch database file opened directly.
class SchemaTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("migrations-test-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    reopen();
  }
  void TearDown() override {
    db_.reset();
    fs::remove_all(dir_);
  }
  void reopen() {
    // Dropping the old connection first means two handles are never open on the file at once.
    db_.reset();
    auto connection = fw::sql::Connection::open(dir_ / "app.db");
    ASSERT_TRUE(connection) << connection.error();
    db_ = std::move(connection).value();
  }
  Json rows(const std::string& query) {
    // On failure the query and error are reported and an empty array is returned, so the caller's
    // comparisons still run and fail readably.
    auto result = db_->select(query, Json::array());
    EXPECT_TRUE(result) << query << ": " << result.error();
    return result ? *result : Json::array();
  }
  void run(const std::string& query) {
    auto result = db_->execute(query, Json::array());
    ASSERT_TRUE(result) << query << ": " << result.error();
  }
  std::vector<std::string> names(const std::string& query) {
    std::vector<std::string> out;
    for (const auto& row : rows(query)) out.push_back(row["name"].get<std::string>());
    return out;
  }

  fs::path dir_;
  std::unique_ptr<fw::sql::Connection> db_;
};

struct Column {
  std::string name;
  std::string type;
  int notnull;
  Json default_value;  // the default's SQL text, or null
  int pk;
};

struct Index {
  std::string name;
  std::vector<std::pair<std::string, bool>> columns;  // name, descending
  std::string where;                                  // partial index condition, or empty
};

struct TableSchema {
  std::string table;
  std::vector<Column> columns;
  std::vector<Index> indexes;
  std::vector<std::string> unique_columns;  // single-column UNIQUE constraints
};

// Expected defaults are compared with SQLite's stored default text, so this must match the text of
// the column definition exactly.
const std::string kNow = "strftime('%s', 'now')";

// Tables are listed by name, and columns in the order table_xinfo reports them.
// exercise_list_items has a two-column primary key (list_id 1, exercise_id 2), and index lists are
// kept in name order because the test compares them with a sorted list.
const std::vector<TableSchema> kFinalSchema = {
    {"exercise_list_items",
     {{"list_id", "TEXT", 1, nullptr, 1},
      {"exercise_id", "TEXT", 1, nullptr, 2},
      {"display_order", "INTEGER", 1, "0", 0},
      {"created_at", "INTEGER", 1, kNow, 0}},
     {{"idx_exercise_list_items_exercise", {{"exercise_id", false}}, ""},
      {"idx_exercise_list_items_list_order", {{"list_id", false}, {"display_order", false}}, ""}},
     {}},
    {"exercise_lists",
     {{"id", "TEXT", 1, nullptr, 1},
      {"name", "TEXT", 1, nullptr, 0},
      {"display_order", "INTEGER", 1, "0", 0},
      {"created_at", "INTEGER", 1, kNow, 0}},
     {{"idx_exercise_lists_display_order", {{"display_order", false}}, ""}},
     {"name"}},
    {"exercises",
     {{"id", "TEXT", 1, nullptr, 1},
      {"name", "TEXT", 1, nullptr, 0},
      {"is_active", "INTEGER", 1, "1", 0},
      {"display_order", "INTEGER", 1, "0", 0},
      {"last_used", "INTEGER", 0, nullptr, 0},
      {"use_count", "INTEGER", 1, "0", 0},
      {"created_at", "INTEGER", 1, kNow, 0}},
     {{"idx_exercises_active", {{"is_active", false}}, ""},
      {"idx_exercises_display_order", {{"display_order", false}}, ""},
      {"idx_exercises_last_used", {{"last_used", true}}, ""}},
     {"name"}},
    {"videos",
     {{"id", "TEXT", 1, nullptr, 1},
      {"filename", "TEXT", 1, nullptr, 0},
      {"exercise_id", "TEXT", 0, nullptr, 0},
      {"timestamp", "INTEGER", 1, nullptr, 0},
      {"duration", "REAL", 1, nullptr, 0},
      {"thumbnail", "TEXT", 0, nullptr, 0},
      {"trim_start", "REAL", 0, nullptr, 0},
      {"trim_end", "REAL", 0, nullptr, 0},
      {"comment", "TEXT", 0, nullptr, 0},
      {"marked_for_export", "INTEGER", 1, "0", 0},
      {"created_at", "INTEGER", 1, kNow, 0},
      {"bookmarked_for_physio", "INTEGER", 1, "0", 0}},
     {{"idx_videos_bookmarked_for_physio",
       {{"bookmarked_for_physio", false}},
       "bookmarked_for_physio = 1"},
      {"idx_videos_exercise_id", {{"exercise_id", false}}, ""},
      {"idx_videos_timestamp", {{"timestamp", true}}, ""}},
     {}},
};

TEST_F(SchemaTest, NewDatabaseEndsInExactlyTheFinalSchema) {
  ASSERT_TRUE(fw::sql::migrate(*db_, app_schema()));

  std::vector<std::string> tables;
  for (const auto& t : kFinalSchema) tables.push_back(t.table);
  // The migration bookkeeping table is also expected, alongside the application tables.
  tables.push_back("_fw_migrations");
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(names("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), tables);
  EXPECT_TRUE(names("SELECT name FROM sqlite_master WHERE type IN ('view', 'trigger')").empty());

  for (const auto& expected : kFinalSchema) {
    SCOPED_TRACE(expected.table);
    const Json columns = rows("PRAGMA table_xinfo(" + expected.table + ")");
    ASSERT_EQ(columns.size(), expected.columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const auto& c = expected.columns[i];
      EXPECT_EQ(columns[i]["name"], c.name);
      EXPECT_EQ(columns[i]["type"], c.type) << c.name;
      EXPECT_EQ(columns[i]["notnull"], c.notnull) << c.name;
      EXPECT_EQ(columns[i]["dflt_value"], c.default_value) << c.name;
      EXPECT_EQ(columns[i]["pk"], c.pk) << c.name;
    }
    EXPECT_TRUE(rows("PRAGMA foreign_key_list(" + expected.table + ")").empty());

    std::vector<std::string> made, unique;
    for (const auto& index : rows("PRAGMA index_list(" + expected.table + ")")) {
      // Origin "c" marks an index made by CREATE INDEX and "u" one made by a UNIQUE constraint;
      // indexes made for the primary key are left out of both lists.
      if (index["origin"] == "c") made.push_back(index["name"].get<std::string>());
      if (index["origin"] == "u") {
        const Json keys = rows("PRAGMA index_info(" + index["name"].get<std::string>() + ")");
        // Each UNIQUE constraint is expected to cover a single column.
        ASSERT_EQ(keys.size(), 1u);
        unique.push_back(keys[0]["name"].get<std::string>());
      }
    }
    std::sort(made.begin(), made.end());
    std::vector<std::string> wanted;
    for (const auto& index : expected.indexes) wanted.push_back(index.name);
    EXPECT_EQ(made, wanted);
    EXPECT_EQ(unique, expected.unique_columns);

    for (const auto& index : expected.indexes) {
      std::vector<std::pair<std::string, bool>> keys;
      for (const auto& key : rows("PRAGMA index_xinfo(" + index.name + ")"))
        if (key["key"] == 1) keys.emplace_back(key["name"].get<std::string>(), key["desc"] == 1);
      EXPECT_EQ(keys, index.columns) << index.name;
      const Json sql = rows("SELECT sql FROM sqlite_master WHERE name = '" + index.name + "'");
      ASSERT_EQ(sql.size(), 1u);
      const std::string text = sql[0]["sql"];
      // The partial-index condition is the stored CREATE INDEX text after "WHERE "; a full index
      // has none and is expected to give empty text.
      const auto where = text.find("WHERE ");
      EXPECT_EQ(where == std::string::npos ? "" : text.substr(where + 6), index.where)
          << index.name;
    }
  }

  // The migrations seed the single exercise "other"; created_at must be an integer within 60
  // seconds of now, so it comes from the default at migrate time.
  const Json seeded = rows(
      "SELECT id, name, is_active, display_order, last_used, use_count, "
      "abs(created_at - strftime('%s', 'now')) < 60 AS recent, "
      "typeof(created_at) AS created_type FROM exercises");
  EXPECT_EQ(seeded, Json::parse(R"([{"id": "other", "name": "Other", "is_active": 1,
      "display_order": 0, "last_used": null, "use_count": 0, "recent": 1,
      "created_type": "integer"}])"));
  for (const char* empty : {"videos", "exercise_lists", "exercise_list_items"})
    EXPECT_EQ(rows(std::string("SELECT count(*) AS n FROM ") + empty), Json::parse(R"([{"n":0}])"))
        << empty;
  // Versions 3 and 5 are never recorded on a fresh database, because only the listed migrations
  // run.
  EXPECT_EQ(rows("SELECT group_concat(version, ' ') AS v FROM "
                 "(SELECT version FROM _fw_migrations ORDER BY version)"),
            Json::parse(R"([{"v": "1 2 4 6 7 8"}])"));
}

TEST_F(SchemaTest, DatabaseAtVersionFourIsSimplified) {
  // Stopping at version 4 leaves the older exercise and video columns, so the rows below can use
  // them.
  ASSERT_TRUE(fw::sql::migrate(*db_, {migrations_through(4), {3, 5}}));
  run("INSERT INTO exercises (id, name, last_used, use_count, category_id, category_order, "
      "created_at, schedule_days, camera_setup_id) VALUES "
      "('squat', 'Squat', 1700000000, 4, 'archived', 3, 1600000000, 5, 'side-angle'), "
      "('lunge', 'Lunge', NULL, 0, NULL, 7, 1600000001, NULL, NULL), "
      "('plank', 'Plank', NULL, 2, 'keep-practicing', NULL, 1600000002, NULL, 'front-view')");
  run("INSERT INTO videos (id, filename, exercise_id, timestamp, duration, starred, thumbnail, "
      "trim_start, trim_end, comment, marked_for_export, created_at) VALUES "
      "('video-1', 'video-1.webm', 'squat', 1700000100, 12.5, 1, 'video-1.jpg', 1.0, 11.0, "
      "'good form', 1, 1700000101)");

  ASSERT_TRUE(fw::sql::migrate(*db_, app_schema()));

  // Traced from the old rows: squat in category "archived" becomes inactive, with display_order 3
  // taken from category_order; lunge, with no category, stays active with order 7; plank, whose
  // category_order is NULL, gets order 0. Category, schedule and camera columns are gone.
  EXPECT_EQ(rows("SELECT * FROM exercises WHERE id <> 'other' ORDER BY id"), Json::parse(R"([
    {"id": "lunge", "name": "Lunge", "is_active": 1, "display_order": 7, "last_used": null,
     "use_count": 0, "created_at": 1600000001},
    {"id": "plank", "name": "Plank", "is_active": 1, "display_order": 0, "last_used": null,
     "use_count": 2, "created_at": 1600000002},
    {"id": "squat", "name": "Squat", "is_active": 0, "display_order": 3, "last_used": 1700000000,
     "use_count": 4, "created_at": 1600000000}
  ])"));
  EXPECT_EQ(rows("SELECT is_active, display_order FROM exercises WHERE id = 'other'"),
            Json::parse(R"([{"is_active": 1, "display_order": 0}])"));
  // starred is dropped, and bookmarked_for_physio is added with 0.
  EXPECT_EQ(rows("SELECT * FROM videos"), Json::parse(R"([
    {"id": "video-1", "filename": "video-1.webm", "exercise_id": "squat", "timestamp": 1700000100,
     "duration": 12.5, "thumbnail": "video-1.jpg", "trim_start": 1.0, "trim_end": 11.0,
     "comment": "good form", "marked_for_export": 1, "created_at": 1700000101,
     "bookmarked_for_physio": 0}
  ])"));
  // The camera setups table and the indexes on dropped columns no longer exist.
  EXPECT_TRUE(names("SELECT name FROM sqlite_master WHERE name IN ('camera_setups', "
                    "'idx_videos_starred', 'idx_exercises_schedule', 'idx_camera_setups_order')")
                  .empty());
  EXPECT_EQ(rows("SELECT group_concat(version, ' ') AS v FROM "
                 "(SELECT version FROM _fw_migrations ORDER BY version)"),
            Json::parse(R"([{"v": "1 2 4 6 7 8"}])"));
}

TEST_F(SchemaTest, RecordedReservedVersionsOpenNormally) {
  ASSERT_TRUE(fw::sql::migrate(*db_, app_schema()));
  // Rows for 3 and 5 are recorded with checksums unlike any migration text, as a database from a
  // build that applied them would hold.
  run("INSERT INTO _fw_migrations (version, description, success, checksum, execution_time) "
      "VALUES (3, 'an earlier build', 1, x'00', 0), (5, 'an earlier build', 1, x'01', 0)");
  // Reopening checks the recorded rows against a new connection, as a later start would.
  reopen();
  EXPECT_TRUE(fw::sql::migrate(*db_, app_schema()));

  // Without the reservation the same bookkeeping is refused.
  auto strict = fw::sql::migrate(*db_, {quorbis::storage::migrations(), {}});
  ASSERT_FALSE(strict);
  EXPECT_NE(strict.error().find("migration 3 is recorded as applied but unknown"),
            std::string::npos);
}

// ---- start-up with a changed text ----

fs::path use_temporary_home() {
  // The temporary home is named after the process id; unsetting the XDG variables keeps them from
  // sending the data and state folders away from it.
  const auto home = fs::temp_directory_path() / ("migrations-home-" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_STATE_HOME");
  return home;
}

fs::path app_database_file() {
  return fw::app_dirs(quorbis::kIdentifier).value().config / "app.db";
}

// Runs inside the death-test child. start_application's result becomes the exit code, and the
// backend's exit 3 marks a start that got as far as asking for a window.
[[noreturn]] void start_and_exit() {
  fw::RunOptions options;
  options.backend = [](const fw::Context&, const fw::AppDirs&) {
    std::exit(3);  // a window was asked for: the start went too far
    return std::unique_ptr<fw::WindowBackend>();
  };
  std::exit(quorbis::start_application(quorbis::make_builder(), std::move(options)));
}

struct Alteration {
  std::string name;
  std::string (*apply)(std::string);
};

// Each alteration changes one character of the text: a space or a carriage return before the first
// line feed, or the first "T" of "TABLE" made lowercase.
const std::vector<Alteration> kAlterations = {
    {"trailing space", [](std::string text) { return text.insert(text.find('\n'), " "); }},
    {"carriage return", [](std::string text) { return text.insert(text.find('\n'), "\r"); }},
    {"one letter",
     [](std::string text) {
       text[text.find("TABLE")] = 't';
       return text;
     }},
};

TEST(StartupDeathTest, OneChangedCharacterInARecordedTextRefusesTheStart) {
  const fs::path home = use_temporary_home();
  // Every migration is tried with every alteration, each on a database built from nothing.
  for (const auto& migration : quorbis::storage::migrations())
    for (const auto& alteration : kAlterations) {
      SCOPED_TRACE("migration " + std::to_string(migration.version) + ", " + alteration.name);
      // A database that recorded the altered text as applied, up to that migration.
      fs::remove_all(home);
      const fs::path file = app_database_file();
      fs::create_directories(file.parent_path());
      auto recorded = migrations_through(migration.version);
      // Only the last recorded migration is altered, so the checksum stored for that version
      // differs from the real text.
      recorded.back().sql = alteration.apply(recorded.back().sql);
      {
        auto connection = fw::sql::Connection::open(file);
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_TRUE(fw::sql::migrate(**connection, {recorded, {3, 5}}));
      }
      // The child must exit with code 101 and name the altered version; the escaped parentheses
      // around ".*" match the description printed there.
      EXPECT_EXIT(start_and_exit(), testing::ExitedWithCode(101),
                  "error while running application: plugin sql failed to set up: database error: "
                  "database sqlite:app.db refused: migration " +
                      std::to_string(migration.version) +
                      " \\(.*\\) was changed after it was applied");

      // Refused before anything ran: the later migrations are still pending.
      auto connection = fw::sql::Connection::open(file);
      ASSERT_TRUE(connection);
      auto count = (*connection)->select("SELECT count(*) AS n FROM _fw_migrations", Json::array());
      ASSERT_TRUE(count);
      // The count still equals the migrations recorded earlier, so the refusal came before any
      // later migration ran.
      EXPECT_EQ((*count)[0]["n"], recorded.size());
    }
  fs::remove_all(home);
}

TEST(Startup, FreshHomeStartsWithTheMigratedDatabaseForThePage) {
  const fs::path home = use_temporary_home();
  fs::remove_all(home);
  auto builder = quorbis::make_builder();
  // The application is built but its window loop is never run, which is enough for a plugin call
  // to reach the database.
  auto app = builder.build(quorbis::build_app_context(builder.plugin_manifests()), {});
  ASSERT_TRUE(app) << app.error();
  EXPECT_TRUE(fs::exists(app_database_file()));

  std::promise<std::pair<bool, Json>> promise;
  // The resolver may be called on another thread, so the future waits for the answer.
  auto answer = promise.get_future();
  (*app)->invoke(fw::Invocation{"plugin:sql|select",
                                {{"db", "sqlite:app.db"},
                                 {"query", "SELECT id, name FROM exercises WHERE id = ?"},
                                 {"values", {"other"}}}},
                 fw::Resolver([&](bool ok, Json payload) {
                   promise.set_value({ok, payload});
                 }));
  const auto [ok, payload] = answer.get();
  EXPECT_TRUE(ok) << payload;
  EXPECT_EQ(payload, Json::parse(R"([{"id": "other", "name": "Other"}])"));
  // Replacing the application with an error value releases it, and with it the database, before
  // the temporary home is deleted.
  app = fw::make_error("closed");
  fs::remove_all(home);
}

}  // namespace
