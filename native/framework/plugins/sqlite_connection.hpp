#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/invoke.hpp"
#include "framework/limits.hpp"
#include "framework/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

// A thin, value-safe layer over the SQLite 3 C API: one statement per call, values always bound
// as parameters, every failure as a text that names the database.
namespace fw::sql {

struct Changes {
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

// "database error: {message}", the form of every failure of this layer.
std::string error_text(std::string_view message);
// The message of such a text without its prefix, for a message that wraps it.
std::string error_cause(std::string_view error);

// One prepared statement; finalized when dropped.
class Statement {
 public:
  // Exactly one statement: a text with no statement, or with anything but blanks and comments
  // after the first one, is refused.
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  // Binds a JSON array to the parameters in order: null, booleans as 0/1, 64-bit integers, reals
  // and text. The number of values must match the number of parameters; arrays and objects are
  // refused (nothing is ever turned into SQL text).
  Status bind(const Json& values);
  Status bind_int64(int index, std::int64_t value);
  Status bind_text(int index, std::string_view value);
  Status bind_blob(int index, std::string_view bytes);

  // Runs one step: true when a row is ready, false when the statement has finished.
  Result<bool> step();

  int column_count() const;
  std::string column_name(int index) const;
  // Integer (exact 64-bit), real, text or null; a blob becomes an array of its byte values.
  Json column_value(int index) const;
  std::int64_t column_int64(int index) const;
  std::string column_bytes(int index) const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const;
  };
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

// Runs a text of several statements without values (schema scripts).
Status exec_script(sqlite3* db, std::string_view sql);

// What bounds the statements of `select` and `execute`.
struct StatementLimits {
  std::chrono::milliseconds time_limit = limits::kSqlStatementTimeLimit;
  // Once true, running statements are interrupted and new ones refused (the application stops).
  std::shared_ptr<const std::atomic<bool>> stopping;
};

// One open database file, safe to share between threads: each call holds the connection for its
// whole statement, so results (changes, last row id) always belong to that call.
class Connection {
 public:
  // Opens the file, creating it when missing; a file created here is put in write-ahead-log
  // journal mode. Foreign keys are enforced. Statements cannot attach other files (ATTACH,
  // VACUUM INTO) nor move SQLite's own folders, so nothing is written outside this database.
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file,
                                                  StatementLimits limits = {});

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // An array of row objects keyed by column name, columns in statement order (a repeated column
  // name keeps its last value). Both this and `execute` interrupt a statement that outruns the
  // time limit, or that runs when the application stops, and fail with a text saying which.
  Result<Json> select(std::string_view query, const Json& values);
  Result<Changes> execute(std::string_view query, const Json& values);

  // Runs `steps(sqlite3*)` while no other caller can use the connection (for work of several
  // statements, such as a migration and its bookkeeping).
  template <class F>
  auto exclusive(F&& steps) {
    std::lock_guard lock(mutex_);
    return steps(db_.get());
  }

  // Only `open` can make one (the key cannot be made elsewhere).
  class Key {
    Key() = default;
    friend class Connection;
  };
  Connection(Key, sqlite3* db, StatementLimits limits) : limits_(std::move(limits)), db_(db) {}

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  enum class Stop { None, TimeLimit, Closing };
  static int on_progress(void* self);
  Result<Json> select_unbounded(std::string_view query, const Json& values);
  Result<Changes> execute_unbounded(std::string_view query, const Json& values);
  bool stopping() const;
  // Runs one bounded statement under the lock; an interruption becomes its clear text.
  template <class F>
  auto bounded(F&& statement) -> decltype(statement());

  const StatementLimits limits_;
  std::mutex mutex_;
  std::unique_ptr<sqlite3, Close> db_;
  // Only touched with the lock held, by the statement's own thread.
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  Stop stop_ = Stop::None;
};

}  // namespace fw::sql
