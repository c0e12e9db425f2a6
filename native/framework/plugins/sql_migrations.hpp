#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/plugins/sqlite_connection.hpp"
#include "framework/result.hpp"

// Forward migrations with bookkeeping inside the migrated database. A migration's SQL text is part
// of the stored format: its SHA-384 checksum is recorded when it is applied, and a database whose
// recorded text no longer matches is refused rather than run on a schema nobody knows.
namespace fw::sql {

struct Migration {
  std::int64_t version = 0;
  std::string description;  // stored verbatim
  std::string sql;          // one or more statements, run in one transaction
};

struct MigrationSet {
  std::vector<Migration> migrations;  // any order; applied in ascending version order
  // Versions that earlier builds used and this one has no text for: when the bookkeeping records
  // one, the database opens normally; nothing is ever applied or recorded under it.
  std::vector<std::int64_t> reserved_versions;
};

// The bookkeeping table: version (primary key), description, installed_on (UTC, defaults to
// now), success (0/1), checksum (48-byte SHA-384 of the text), execution_time (nanoseconds).
inline constexpr std::string_view kMigrationTable = "_fw_migrations";

// The 48 raw bytes of the SHA-384 digest of `text`.
std::string sha384(std::string_view text);

// Brings the database up to date, or refuses it. Refused, with nothing changed: a migration
// recorded as unsuccessful, a recorded version that is neither in the set nor reserved, a recorded
// checksum that differs from the text (all checked before anything runs). A pending migration
// whose SQL fails is rolled back whole (with its bookkeeping row) and stops the walk; the ones
// before it stay applied.
Status migrate(Connection& connection, const MigrationSet& set);

}  // namespace fw::sql
