#pragma once

#include <cstdint>
#include <vector>

#include "framework/plugins/sql_plugin.hpp"

// The application's database schema: the numbered migrations that build it, and the SQL bridge's
// configuration that applies them when the application starts.
namespace quorbis::storage {

inline constexpr const char* kDatabaseName = "sqlite:app.db";

// Versions 1, 2, 4, 6, 7 and 8 in order, each text exactly as in migrations/NNNN_name.sql.
std::vector<fw::plugins::Migration> migrations();

// 3 and 5: numbers that were never given a text in this application. A database whose
// bookkeeping records them opens normally.
std::vector<std::int64_t> reserved_migration_versions();

// "sqlite:app.db" with its migrations, preloaded: the bridge migrates it while the application is
// built, before the interface first asks for it.
fw::plugins::SqlOptions sql_options();

}  // namespace quorbis::storage
