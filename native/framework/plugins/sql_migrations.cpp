/*
 * Applies forward SQL migrations to an SQLite database and keeps a bookkeeping table of what ran,
 * with a SHA-384 of each text. migrate validates the set and sorts a copy by version. Then, inside
 * connection.exclusive, it creates the table, reads the recorded rows, checks them against the
 * set, and applies each unrecorded migration through apply. Every refusal is built with
 * error_text, so it carries the same prefix as other database errors.
 */
#include "sql_migrations.hpp"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "framework/log.hpp"

namespace fw::sql {
namespace {

constexpr const char* kTarget = "fw::sql";

// Replaces the first "{table}" with kMigrationTable; each query in this file holds exactly one.
std::string table_sql(std::string_view statement) {
  std::string text(statement);
  const std::string placeholder = "{table}";
  text.replace(text.find(placeholder), placeholder.size(), kMigrationTable);
  return text;
}

std::string label(const Migration& migration) {
  return "migration " + std::to_string(migration.version) + " (" + migration.description + ")";
}

// Every distinct version once, none of them reserved.
Status check_set(const MigrationSet& set) {
  std::set<std::int64_t> seen;
  for (const auto& migration : set.migrations) {
    // insert's second member is false when the version was already seen, so a duplicate is caught
    // at its second occurrence.
    if (!seen.insert(migration.version).second)
      return make_error(
          error_text("migration " + std::to_string(migration.version) + " is listed twice"));
    if (std::find(set.reserved_versions.begin(), set.reserved_versions.end(), migration.version) !=
        set.reserved_versions.end())
      return make_error(error_text("migration " + std::to_string(migration.version) +
                                   " is both listed and reserved"));
  }
  return {};
}

Result<std::map<std::int64_t, std::string>> recorded_checksums(sqlite3* db) {
  // Any row with success = 0 refuses the database before checksums are read; ORDER BY with LIMIT 1
  // names the lowest such version.
  auto failed = Statement::prepare(db, table_sql("SELECT version FROM {table} WHERE success = 0 "
                                                 "ORDER BY version LIMIT 1"));
  if (!failed) return std::move(failed).take_error();
  auto row = failed->step();
  if (!row) return std::move(row).take_error();
  if (*row)
    return make_error(error_text("migration " + std::to_string(failed->column_int64(0)) +
                                 " did not complete and the database is partially migrated"));

  auto all = Statement::prepare(db, table_sql("SELECT version, checksum FROM {table}"));
  if (!all) return std::move(all).take_error();
  std::map<std::int64_t, std::string> checksums;
  for (;;) {
    auto next = all->step();
    if (!next) return std::move(next).take_error();
    if (!*next) break;
    // The checksum is read as raw bytes so it compares directly with the binary string sha384
    // returns.
    checksums[all->column_int64(0)] = all->column_bytes(1);
  }
  return checksums;
}

Status verify_recorded(const std::map<std::int64_t, std::string>& recorded,
                       const std::vector<Migration>& ordered, const MigrationSet& set) {
  for (const auto& [version, checksum] : recorded) {
    const auto it = std::find_if(ordered.begin(), ordered.end(),
                                 [&](const Migration& m) { return m.version == version; });
    // A recorded version this build does not list is accepted only when it is reserved; otherwise
    // the database is refused.
    if (it == ordered.end()) {
      if (std::find(set.reserved_versions.begin(), set.reserved_versions.end(), version) !=
          set.reserved_versions.end())
        continue;
      return make_error(error_text("migration " + std::to_string(version) +
                                   " is recorded as applied but unknown to this build"));
    }
    if (checksum != sha384(it->sql))
      return make_error(
          error_text(label(*it) + " was changed after it was applied (its checksum differs)"));
  }
  return {};
}

// The migration and its bookkeeping row in one transaction; the time is stored after the commit.
Status apply(sqlite3* db, const Migration& migration) {
  const auto started = std::chrono::steady_clock::now();
  if (auto begun = exec_script(db, "BEGIN"); !begun) return begun;
  // The steps sit in one lambda so every failure after BEGIN takes the same rollback path below.
  auto run = [&]() -> Status {
    if (auto done = exec_script(db, migration.sql); !done) return done;
    // execution_time starts at -1 because the duration is not known until after the commit; the
    // UPDATE below replaces it.
    auto record = Statement::prepare(
        db, table_sql("INSERT INTO {table} (version, description, success, checksum, "
                      "execution_time) VALUES (?, ?, 1, ?, -1)"));
    if (!record) return std::move(record).take_error();
    if (auto b = record->bind_int64(1, migration.version); !b) return b;
    if (auto b = record->bind_text(2, migration.description); !b) return b;
    if (auto b = record->bind_blob(3, sha384(migration.sql)); !b) return b;
    if (auto stepped = record->step(); !stepped) return std::move(stepped).take_error();
    return exec_script(db, "COMMIT");
  };
  if (auto done = run(); !done) {
    // Rolls back only while a transaction is still open. sqlite3_get_autocommit returns nonzero
    // once none is, which is the case after a successful COMMIT and can be the case when the
    // migration's own SQL or an error ended it.
    if (!sqlite3_get_autocommit(db)) (void)exec_script(db, "ROLLBACK");
    return make_error(error_text(label(migration) + " failed: " + error_cause(done.error())));
  }
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now() - started)
                               .count();
  // The timing update runs after the commit, outside any transaction. If it fails, the error is
  // returned while the migration stays applied and recorded with execution_time -1.
  auto timing =
      Statement::prepare(db, table_sql("UPDATE {table} SET execution_time = ? WHERE version = ?"));
  if (!timing) return std::move(timing).take_error();
  if (auto b = timing->bind_int64(1, nanoseconds); !b) return b;
  if (auto b = timing->bind_int64(2, migration.version); !b) return b;
  if (auto stepped = timing->step(); !stepped) return std::move(stepped).take_error();
  // Integer division truncates: 2'500'000 ns logs as 2 ms.
  log::info(kTarget, "applied " + label(migration) + " in " +
                         std::to_string(nanoseconds / 1'000'000) + " ms");
  return {};
}

}  // namespace

std::string sha384(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // For SHA-384, EVP_Digest sets size to 48, which bounds the returned string.
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha384(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

Status migrate(Connection& connection, const MigrationSet& set) {
  if (auto valid = check_set(set); !valid) return valid;
  // A sorted copy, since the set is const and may list migrations in any order.
  std::vector<Migration> ordered = set.migrations;
  std::sort(ordered.begin(), ordered.end(),
            [](const Migration& a, const Migration& b) { return a.version < b.version; });

  return connection.exclusive([&](sqlite3* db) -> Status {
    auto created =
        exec_script(db, table_sql("CREATE TABLE IF NOT EXISTS {table} (\n"
                                  "    version INTEGER PRIMARY KEY,\n"
                                  "    description TEXT NOT NULL,\n"
                                  "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                                  "    success BOOLEAN NOT NULL,\n"
                                  "    checksum BLOB NOT NULL,\n"
                                  "    execution_time INTEGER NOT NULL\n"
                                  ")"));
    if (!created) return created;
    auto recorded = recorded_checksums(db);
    if (!recorded) return std::move(recorded).take_error();
    if (auto verified = verify_recorded(*recorded, ordered, set); !verified) return verified;
    for (const auto& migration : ordered) {
      // Skipping by membership rather than by the highest applied version means a missing lower
      // version, such as 3 when 2 and 4 are recorded, is still applied.
      if (recorded->contains(migration.version)) continue;
      if (auto applied = apply(db, migration); !applied) return applied;
    }
    return {};
  });
}

}  // namespace fw::sql
