#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/limits.hpp"
#include "framework/plugins/sql_migrations.hpp"

// The SQL bridge: the page opens the configured SQLite databases by name and runs one statement
// per call with its values bound as parameters. Commands (all answered from the runtime):
//   "plugin:sql|load"    {db}                 -> db (opens it and applies its migrations once)
//   "plugin:sql|select"  {db, query, values?} -> [{column: value, ...}, ...]
//   "plugin:sql|execute" {db, query, values?} -> {rowsAffected, lastInsertId}
//   "plugin:sql|close"   {db}                 -> true when a connection was closed, else false
// The calls on one database run one after another on the blocking pool, each statement bounded by
// the time limit, so a runaway query costs its own database a few seconds and nothing else.
// Values: integers (exact 64-bit), reals, text and null; booleans are bound as 0/1; a blob column
// reads as an array of its byte values (0-255). Every failure is a text starting with
// "database error: ".
namespace fw::plugins {

using Migration = sql::Migration;

struct SqlDatabase {
  // "sqlite:" followed by a plain file name; the file lives in the application configuration
  // directory.
  std::string name;
  sql::MigrationSet schema;
};

struct SqlOptions {
  // The only databases the page can open; any other name is refused.
  std::vector<SqlDatabase> databases;
  // Opened and migrated while the application is built: a refusal fails the plugin's set-up.
  std::vector<std::string> preload;
  std::chrono::milliseconds statement_time_limit = limits::kSqlStatementTimeLimit;
};

std::unique_ptr<Plugin> make_sql_plugin(SqlOptions options);

// The file behind a database name of the form "sqlite:<file name>" inside `dir`; names that hold
// a path ("sqlite:../x.db", "sqlite:/tmp/x.db"), are empty, or use another scheme are refused.
Result<std::filesystem::path> database_file(std::string_view name,
                                            const std::filesystem::path& dir);

}  // namespace fw::plugins
