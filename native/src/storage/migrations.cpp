/*
 * Builds the database's migration list by pairing each entry of kDescriptions with the embedded
 * SQL text at the same index. It then hands that list, the reserved versions and a preload request
 * to the SQL plugin options.
 */
#include "storage/migrations.hpp"

#include <string>
#include <string_view>

#include "quorbis_migration_texts.hpp"

namespace quorbis::storage {
namespace {

// One migration's version and description; its SQL text comes from the embedded table at the same
// position.
struct Described {
  std::int64_t version;
  std::string_view description;  // stored verbatim in the bookkeeping
};

constexpr Described kDescriptions[] = {
    {1, "create initial tables with category-based exercises"},
    {2, "add schedule_days column to exercises table"},
    {4, "add camera setups table and camera_setup_id to exercises"},
    {6, "simplify exercise system"},
    {7, "add bookmarked_for_physio flag to videos"},
    {8, "add exercise lists and exercise list items"},
};

// Every described version has exactly one text and every text a description, checked when the
// program is compiled.
constexpr bool texts_match_descriptions() {
  if (std::size(kDescriptions) != embedded::kMigrationTexts.size()) return false;
  // Pairing is by index, so the two tables must list the same versions in the same order; any
  // mismatch stops the build.
  for (std::size_t i = 0; i < std::size(kDescriptions); ++i)
    if (kDescriptions[i].version != embedded::kMigrationTexts[i].version) return false;
  return true;
}
static_assert(texts_match_descriptions(),
              "each migration description needs exactly one migrations/NNNN_name.sql file");

}  // namespace

std::vector<fw::plugins::Migration> migrations() {
  std::vector<fw::plugins::Migration> list;
  for (std::size_t i = 0; i < std::size(kDescriptions); ++i)
    list.push_back({kDescriptions[i].version, std::string(kDescriptions[i].description),
                    std::string(embedded::kMigrationTexts[i].sql)});
  return list;
}

std::vector<std::int64_t> reserved_migration_versions() { return {3, 5}; }

fw::plugins::SqlOptions sql_options() {
  fw::plugins::SqlOptions options;
  // The database is registered with its migration set and also listed for preloading under the
  // same name.
  options.databases.push_back({kDatabaseName, {migrations(), reserved_migration_versions()}});
  options.preload.push_back(kDatabaseName);
  return options;
}

}  // namespace quorbis::storage
