#include "sql_plugin.hpp"

#include "stub_plugin.hpp"

namespace fw::plugins {

// The bridge itself arrives with the database work; until then its commands answer that they are
// not available, and its permissions exist so capabilities resolve.
std::unique_ptr<Plugin> make_sql_plugin(SqlOptions /*options*/) {
  return std::make_unique<StubPlugin>(
      "sql", command_permissions("sql", {"load", "select", "execute", "close"},
                                 {"load", "select", "execute", "close"}));
}

}  // namespace fw::plugins
