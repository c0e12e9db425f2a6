#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace fw::plugins {

struct Migration {
  std::int64_t version;
  std::string description;
  std::string sql;
};

struct SqlOptions {
  // database name ("sqlite:app.db") -> its migrations in version order
  std::vector<std::pair<std::string, std::vector<Migration>>> migrations;
  std::vector<std::string> preload;
};

std::unique_ptr<Plugin> make_sql_plugin(SqlOptions options);

}  // namespace fw::plugins
