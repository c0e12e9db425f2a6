/*
 * Serves the page's sql commands over the configured SQLite databases. SqlPlugin checks the
 * command and database name on the calling thread, then posts the work to that database's
 * SerialQueue. The posted task runs run_command against a State shared by shared_ptr, which opens,
 * migrates, hands out and drops connections under its mutex. setup validates every configured name
 * and opens the preloaded databases; stop raises the flag each connection polls. page_script
 * installs a frozen JS object whose methods forward to the core's invoke.
 */
#include "sql_plugin.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "framework/args.hpp"
#include "framework/guarded_call.hpp"
#include "framework/log.hpp"
#include "framework/plugins/sqlite_connection.hpp"
#include "framework/serial_queue.hpp"
#include "stub_plugin.hpp"

namespace fw::plugins {
namespace {

constexpr const char* kTarget = "fw::sql";
constexpr std::string_view kScheme = "sqlite:";
const std::vector<std::string> kCommands = {"load", "select", "execute", "close"};

// `__FW_GLOBAL_NAME__` is replaced by the global's name as a JS string literal. The core's
// `invoke` is looked up on each call, so the order in which the scripts run does not matter.
constexpr std::string_view kScript = R"js((() => {
  "use strict";
  const globalName = __FW_GLOBAL_NAME__;
  const root = (window[globalName] = window[globalName] || {});
  const call = (command, args) => root.core.invoke("plugin:sql|" + command, args);
  const list = (values) => (values === undefined || values === null ? [] : values);
  root.sql = Object.freeze({
    load: (db) => call("load", { db }),
    select: (db, query, values) => call("select", { db, query, values: list(values) }),
    execute: (db, query, values) => call("execute", { db, query, values: list(values) }),
    close: (db) => call("close", { db }),
  });
})();
)js";

// ensure_ascii escapes every non-ASCII character, and the replace handler substitutes invalid
// UTF-8 instead of throwing. For the name fw the literal is "fw", quotes included.
std::string js_string_literal(std::string_view text) {
  // ASCII-only JSON with "<" escaped, so that the literal can never end a <script> element.
  std::string literal;
  for (const char c : Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace))
    literal += c == '<' ? std::string("\\u003c") : std::string(1, c);
  return literal;
}

std::string refusal(std::string_view name) {
  // The name is dumped as JSON so quotes or control characters in it appear escaped in the
  // message.
  return sql::error_text("unable to open database " + Json(std::string(name)).dump() +
                         ": only the configured databases can be opened");
}

// Shared with the tasks on the runtime, so it outlives any call still running.
class State {
 public:
  // queues_ is filled only here and never changed afterwards, which is why queue() reads it
  // without taking mutex_.
  explicit State(SqlOptions options) : options_(std::move(options)) {
    for (const auto& database : options_.databases)
      queues_.emplace(database.name, std::make_shared<SerialQueue>());
  }

  // The queue of a configured database; nullptr for any other name.
  std::shared_ptr<SerialQueue> queue(const std::string& name) const {
    const auto it = queues_.find(name);
    return it == queues_.end() ? nullptr : it->second;
  }

  void stop() { stopping_->store(true); }

  Status check_configuration(const std::filesystem::path& dir) const {
    // Every configured name must map to a file, so a malformed name fails set-up rather than its
    // first load.
    for (const auto& database : options_.databases)
      if (auto file = database_file(database.name, dir); !file) return std::move(file).take_error();
    for (const auto& name : options_.preload)
      if (configured(name) == nullptr)
        return make_error(sql::error_text("the preloaded database " + name + " is not configured"));
    return {};
  }

  Result<Json> load(const std::string& name, const std::filesystem::path& dir) {
    // Unconfigured names are refused before the lock; options_ is const, so configured needs no
    // lock.
    const SqlDatabase* database = configured(name);
    if (database == nullptr) return make_error(refusal(name));
    std::lock_guard lock(mutex_);
    // A second load of an open database returns its name without reopening or migrating it again.
    if (open_.contains(name)) return Json(name);
    auto file = database_file(name, dir);
    if (!file) return std::move(file).take_error();
    std::error_code ec;
    // create_directories reports no error when the directory already exists.
    std::filesystem::create_directories(dir, ec);
    if (ec)
      return make_error(
          sql::error_text("unable to create " + log::quoted(dir) + ": " + ec.message()));
    // The connection shares stopping_, so stop() reaches statements running on it.
    auto connection = sql::Connection::open(*file, {options_.statement_time_limit, stopping_});
    if (!connection) return std::move(connection).take_error();
    if (auto migrated = sql::migrate(**connection, database->schema); !migrated)
      return make_error(
          sql::error_text("database " + name + " refused: " + sql::error_cause(migrated.error())));
    // Stored as shared_ptr so close can erase it while a running call still holds the copy it got
    // from connection().
    open_.emplace(name, std::shared_ptr<sql::Connection>(std::move(connection).value()));
    log::info(kTarget, "opened database " + name + " at " + log::quoted(*file));
    return Json(name);
  }

  Result<Json> close(const std::string& name) {
    if (configured(name) == nullptr) return make_error(refusal(name));
    // erase returns the number removed, 0 or 1, which becomes false or true.
    std::lock_guard lock(mutex_);
    // Calls still running keep their connection until they finish.
    return Json(open_.erase(name) > 0);
  }

  Result<std::shared_ptr<sql::Connection>> connection(const std::string& name) {
    if (configured(name) == nullptr) return make_error(refusal(name));
    std::lock_guard lock(mutex_);
    const auto it = open_.find(name);
    if (it == open_.end())
      return make_error(sql::error_text("database " + name + " is not loaded"));
    // Returns a copy of the shared_ptr, which keeps the connection alive for the call even if
    // close runs meanwhile.
    return it->second;
  }

 private:
  const SqlDatabase* configured(std::string_view name) const {
    const auto it = std::find_if(options_.databases.begin(), options_.databases.end(),
                                 [&](const SqlDatabase& d) { return d.name == name; });
    return it == options_.databases.end() ? nullptr : &*it;
  }

  const SqlOptions options_;
  std::map<std::string, std::shared_ptr<SerialQueue>> queues_;
  const std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<sql::Connection>> open_;
};

Result<Json> run_command(State& state, const std::string& command, const Json& args,
                         const std::filesystem::path& dir) {
  auto db = args::required<std::string>(args, command, "db");
  if (!db) return std::move(db).take_error();
  // load and close need only db, and they return before query and values are read.
  if (command == "load") return state.load(*db, dir);
  if (command == "close") return state.close(*db);

  auto query = args::required<std::string>(args, command, "query");
  if (!query) return std::move(query).take_error();
  auto values = args::optional<Json>(args, command, "values");
  if (!values) return std::move(values).take_error();
  // A missing values argument binds as an empty array, which fits a query with no parameters.
  const Json bound = values->value_or(Json::array());
  auto connection = state.connection(*db);
  if (!connection) return std::move(connection).take_error();

  if (command == "select") {
    auto rows = (*connection)->select(*query, bound);
    if (!rows) return std::move(rows).take_error();
    return std::move(rows).value();
  }
  // Only "execute" reaches here, since invoke admits just the four commands and load and close
  // have already returned.
  auto changes = (*connection)->execute(*query, bound);
  if (!changes) return std::move(changes).take_error();
  return Json{{"rowsAffected", changes->rows_affected}, {"lastInsertId", changes->last_insert_id}};
}

class SqlPlugin : public Plugin {
 public:
  // preload_ is declared before state_, so it is copied from options before options is moved into
  // State.
  explicit SqlPlugin(SqlOptions options)
      : preload_(options.preload), state_(std::make_shared<State>(std::move(options))) {}

  std::string name() const override { return "sql"; }

  std::vector<acl::Permission> permissions() const override {
    return command_permissions("sql", kCommands, kCommands);
  }

  Status setup(AppHandle& app) override {
    if (auto valid = state_->check_configuration(app.dirs().config); !valid) return valid;
    // Preloads run directly inside setup rather than through the queues, and the first refusal
    // stops set-up.
    for (const auto& name : preload_)
      if (auto loaded = state_->load(name, app.dirs().config); !loaded)
        return std::move(loaded).take_error();
    return {};
  }

  void invoke(const std::string& command, const Invocation& call, const Resolver& resolver,
              AppHandle& app) override {
    if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) {
      resolver.reject("Command " + call.command + " not found");
      return;
    }
    auto db = args::required<std::string>(call.args, command, "db");
    if (!db) return resolver.reject(db.error());
    // db is read here only to choose the queue; run_command reads and checks it again. An
    // unconfigured name is refused without posting.
    const auto queue = state_->queue(*db);
    if (!queue) return resolver.reject(refusal(*db));
    // The task holds its own copies of state_, the arguments and the resolver, so it stays valid
    // after invoke returns and even after the plugin is gone.
    queue->post(app, [state = state_, command, args = call.args, resolver, dir = app.dirs().config,
                      name = call.command] {
      answer_guarded(resolver, name, [&] { return run_command(*state, command, args, dir); });
    });
  }

  void stop() override { state_->stop(); }

  std::string page_script(std::string_view global_name) const override {
    constexpr std::string_view placeholder = "__FW_GLOBAL_NAME__";
    std::string script(kScript);
    // The placeholder appears once in kScript, so one replace suffices.
    script.replace(script.find(placeholder), placeholder.size(), js_string_literal(global_name));
    return script;
  }

 private:
  std::vector<std::string> preload_;
  std::shared_ptr<State> state_;
};

}  // namespace

Result<std::filesystem::path> database_file(std::string_view name,
                                            const std::filesystem::path& dir) {
  const auto invalid = [&] {
    return make_error(sql::error_text("the database name " + Json(std::string(name)).dump() +
                                      " is not of the form sqlite:<file name>"));
  };
  if (!name.starts_with(kScheme)) return invalid();
  const std::string_view file = name.substr(kScheme.size());
  // The three-character view includes the NUL byte, which a plain literal would drop. "sqlite:"
  // alone is refused as empty, and "sqlite:../x.db" for holding a separator.
  if (file.empty() || file == "." || file == ".." ||
      file.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return invalid();
  // For "sqlite:app.db" the result is dir / "app.db".
  return dir / std::filesystem::path(std::string(file));
}

std::unique_ptr<Plugin> make_sql_plugin(SqlOptions options) {
  return std::make_unique<SqlPlugin>(std::move(options));
}

}  // namespace fw::plugins
