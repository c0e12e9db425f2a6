/*
 * Wraps SQLite for the SQL plugin and the migrations. Statement owns one prepared statement and
 * converts JSON values to bindings and columns back to JSON; Connection owns one database handle.
 * Connection::open creates or opens the file and installs an authorizer, foreign keys and, for new
 * files, write-ahead logging. select and execute run one statement under bounded, which takes the
 * connection's mutex and sets a deadline. The progress handler checks that deadline every
 * kProgressSteps steps and aborts the statement when the deadline passes or the shared stopping
 * flag is raised.
 */
#include "sqlite_connection.hpp"

#include <sqlite3.h>

#include <limits>
#include <string>
#include <system_error>
#include <utility>

namespace fw::sql {
namespace {

// Reads the handle's last failure, so it must be called right after the failing call, before
// another call on db replaces it.
std::string last_error(sqlite3* db) {
  return error_text(std::string(sqlite3_errmsg(db)) + " (code " +
                    std::to_string(sqlite3_extended_errcode(db)) + ")");
}

// Virtual-machine steps between two looks at the clock: a few microseconds of work.
constexpr int kProgressSteps = 1000;

std::string duration_text(std::chrono::milliseconds duration) {
  // 5000 ms prints "5 s" and 1500 prints "1500 ms"; zero stays in ms.
  if (duration.count() > 0 && duration.count() % 1000 == 0)
    return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

bool equals_ignoring_case(const char* text, std::string_view expected) {
  // SQLite passes null for arguments an action does not use, and null never matches.
  if (text == nullptr) return false;
  return sqlite3_stricmp(text, std::string(expected).c_str()) == 0;
}

// Keeps every statement inside the database file it was opened on. ATTACH of the empty name is
// the private temporary database that a plain VACUUM uses; a named file, or a name left to a
// parameter (no name yet), is refused, which also covers VACUUM INTO. The two folder pragmas
// would move SQLite's own files for the whole process. fts3_tokenizer hands out (and would take)
// the address of native code.
int authorize(void* /*unused*/, int action, const char* first, const char* second,
              const char* /*database*/, const char* /*trigger*/) {
  if (action == SQLITE_ATTACH) return first != nullptr && *first == '\0' ? SQLITE_OK : SQLITE_DENY;
  if (action == SQLITE_FUNCTION && equals_ignoring_case(second, "fts3_tokenizer"))
    return SQLITE_DENY;
  if (action == SQLITE_PRAGMA && (equals_ignoring_case(first, "temp_store_directory") ||
                                  equals_ignoring_case(first, "data_store_directory")))
    return SQLITE_DENY;
  return SQLITE_OK;
}

Result<Json> single_value(sqlite3* db, const char* query) {
  auto statement = Statement::prepare(db, query);
  if (!statement) return std::move(statement).take_error();
  auto row = statement->step();
  if (!row) return std::move(row).take_error();
  // A statement that yields no row gives JSON null, which Connection::open treats as a mismatch.
  if (!*row) return Json();
  return statement->column_value(0);
}

std::string json_type_name(const Json& value) { return value.type_name(); }

}  // namespace

std::string error_text(std::string_view message) {
  return "database error: " + std::string(message);
}

std::string error_cause(std::string_view error) {
  // Stripping the prefix lets a wrapper such as "database x refused: " add it once instead of
  // twice.
  constexpr std::string_view prefix = "database error: ";
  return std::string(error.starts_with(prefix) ? error.substr(prefix.size()) : error);
}

void Statement::Finalize::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  // sqlite3_prepare_v2 takes the length as an int, so longer text is refused before the cast.
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return make_error(error_text("the query is too long"));
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK)
    return make_error(last_error(db));
  // The wrapper takes ownership before the null check. For input that is only blanks or comments,
  // raw stays null and the query is refused.
  Statement statement(db, raw);
  if (raw == nullptr) return make_error(error_text("the query holds no SQL statement"));

  // Whatever follows must prepare to nothing: blanks and comments only.
  const std::size_t used = static_cast<std::size_t>(tail - sql.data());
  if (used < sql.size()) {
    sqlite3_stmt* next = nullptr;
    const int rc =
        sqlite3_prepare_v2(db, tail, static_cast<int>(sql.size() - used), &next, nullptr);
    // Finalizing a null statement does nothing, so next is released either way. Example: "SELECT
    // 1; -- done" passes, while "SELECT 1; SELECT 2" is refused.
    sqlite3_finalize(next);
    if (rc != SQLITE_OK || next != nullptr)
      return make_error(error_text("only one SQL statement is allowed per call"));
  }
  return statement;
}

Status Statement::bind(const Json& values) {
  if (!values.is_array())
    return make_error(error_text("the values must be an array, not " + json_type_name(values)));
  const int expected = sqlite3_bind_parameter_count(statement_.get());
  // sqlite3_bind_parameter_count gives the largest index, so ?1 and ?3 need three values. Any
  // other count is refused before anything is bound.
  if (values.size() != static_cast<std::size_t>(expected))
    return make_error(error_text("the query has " + std::to_string(expected) + " parameters but " +
                                 std::to_string(values.size()) + " values were given"));
  for (int i = 0; i < expected; ++i) {
    const Json& value = values[static_cast<std::size_t>(i)];
    // JSON positions start at 0, SQLite parameter indices at 1.
    const int index = i + 1;
    int rc = SQLITE_OK;
    switch (value.type()) {
      case Json::value_t::null:
        rc = sqlite3_bind_null(statement_.get(), index);
        break;
      case Json::value_t::boolean:
        rc = sqlite3_bind_int(statement_.get(), index, value.get<bool>() ? 1 : 0);
        break;
      case Json::value_t::number_integer:
        rc = sqlite3_bind_int64(statement_.get(), index, value.get<std::int64_t>());
        break;
      case Json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        // Non-negative integers can arrive as number_unsigned; 9223372036854775808 (2^63) and
        // above cannot be an SQLite integer and are refused.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return make_error(
              error_text("value " + std::to_string(index) + " is larger than a 64-bit integer"));
        rc = sqlite3_bind_int64(statement_.get(), index, static_cast<std::int64_t>(number));
        break;
      }
      case Json::value_t::number_float:
        rc = sqlite3_bind_double(statement_.get(), index, value.get<double>());
        break;
      case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        auto bound = bind_text(index, text);
        // bind_text returns its own error, so this case leaves the switch with rc still SQLITE_OK.
        if (!bound) return bound;
        break;
      }
      // Objects, arrays and binary values end up here.
      default:
        return make_error(error_text("value " + std::to_string(index) +
                                     " has the unsupported type " + json_type_name(value)));
    }
    if (rc != SQLITE_OK) return make_error(last_error(db_));
  }
  return {};
}

Status Statement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_.get(), index, value) != SQLITE_OK)
    return make_error(last_error(db_));
  return {};
}

Status Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so value may be released right after the call.
  if (sqlite3_bind_text64(statement_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK)
    return make_error(last_error(db_));
  return {};
}

Status Statement::bind_blob(int index, std::string_view bytes) {
  if (sqlite3_bind_blob64(statement_.get(), index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    return make_error(last_error(db_));
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(statement_.get());
  // Any other code, including an interrupt from the progress handler, becomes an error carrying
  // SQLite's message.
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return make_error(last_error(db_));
}

int Statement::column_count() const { return sqlite3_column_count(statement_.get()); }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(statement_.get(), index);
  return name == nullptr ? std::string() : std::string(name);
}

Json Statement::column_value(int index) const {
  sqlite3_stmt* s = statement_.get();
  // Integers keep all 64 bits, and blobs become arrays of byte values. NULL becomes JSON null.
  switch (sqlite3_column_type(s, index)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(s, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(s, index);
    case SQLITE_TEXT:
      return column_bytes(index);
    case SQLITE_BLOB: {
      Json bytes = Json::array();
      // Iterating as unsigned char yields 0 to 255 rather than negative numbers.
      for (const unsigned char byte : column_bytes(index)) bytes.push_back(byte);
      return bytes;
    }
    default:
      return nullptr;
  }
}

std::int64_t Statement::column_int64(int index) const {
  return sqlite3_column_int64(statement_.get(), index);
}

std::string Statement::column_bytes(int index) const {
  sqlite3_stmt* s = statement_.get();
  // The pointer first, then the size: asking for the size first could convert the value after.
  const auto* data = sqlite3_column_type(s, index) == SQLITE_BLOB
                         ? static_cast<const char*>(sqlite3_column_blob(s, index))
                         : reinterpret_cast<const char*>(sqlite3_column_text(s, index));
  const int size = sqlite3_column_bytes(s, index);
  // A zero-length blob can give a null pointer, which yields an empty string here.
  return data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(size));
}

Status exec_script(sqlite3* db, std::string_view sql) {
  const std::string text(sql);  // sqlite3_exec reads up to a NUL
  char* message = nullptr;
  // message is allocated by SQLite and released with sqlite3_free on the error path; on success it
  // stays null.
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = message != nullptr
                            ? error_text(std::string(message) + " (code " +
                                         std::to_string(sqlite3_extended_errcode(db)) + ")")
                            : last_error(db);
    sqlite3_free(message);
    return make_error(std::move(error));
  }
  return {};
}

void Connection::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Connection::~Connection() = default;

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file,
                                                     StatementLimits limits) {
  std::error_code ec;
  // Checked before opening because SQLITE_OPEN_CREATE makes the file; an empty file counts as new.
  const bool existed =
      std::filesystem::exists(file, ec) && std::filesystem::file_size(file, ec) > 0;

  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX |
                    SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  // The Connection is made before rc is checked, so a handle SQLite returns on failure is still
  // closed by its deleter.
  auto connection = std::make_unique<Connection>(Key{}, raw, std::move(limits));
  if (rc != SQLITE_OK) {
    if (raw == nullptr) return make_error(error_text("out of memory opening the database"));
    return make_error(error_text("unable to open " + file.string() + ": " + sqlite3_errmsg(raw)));
  }
  sqlite3_extended_result_codes(raw, 1);
  // A locked database is retried for up to 5000 ms before the call fails as busy.
  sqlite3_busy_timeout(raw, 5000);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_set_authorizer(raw, &authorize, nullptr);
  // The handler receives connection.get(). The object lives on the heap, so the pointer stays
  // valid when the unique_ptr is returned.
  sqlite3_progress_handler(raw, kProgressSteps, &Connection::on_progress, connection.get());

  if (auto on = exec_script(raw, "PRAGMA foreign_keys = ON"); !on)
    return std::move(on).take_error();
  auto enforced = single_value(raw, "PRAGMA foreign_keys");
  if (!enforced) return std::move(enforced).take_error();
  if (*enforced != 1) return make_error(error_text("this SQLite cannot enforce foreign keys"));

  // The journal mode is switched only for a new file; an existing file keeps the mode it was
  // given.
  if (!existed) {
    auto mode = single_value(raw, "PRAGMA journal_mode = WAL");
    if (!mode) return std::move(mode).take_error();
    if (*mode != "wal")
      return make_error(
          error_text("unable to switch " + file.string() + " to write-ahead logging"));
  }
  return connection;
}

int Connection::on_progress(void* self) {
  auto* connection = static_cast<Connection*>(self);
  // A raised stopping flag wins over the time limit, so bounded reports closing when both apply.
  if (connection->stopping())
    connection->stop_ = Stop::Closing;
  else if (std::chrono::steady_clock::now() >= connection->deadline_)
    connection->stop_ = Stop::TimeLimit;
  // A nonzero return makes SQLite interrupt the running statement, which then fails in step.
  return connection->stop_ == Stop::None ? 0 : 1;
}

bool Connection::stopping() const { return limits_.stopping && limits_.stopping->load(); }

template <class F>
auto Connection::bounded(F&& statement) -> decltype(statement()) {
  // One statement per connection at a time; the lock also keeps a concurrent call from overwriting
  // stop_ and deadline_.
  std::lock_guard lock(mutex_);
  const auto closing = [] {
    return make_error(error_text("the statement was stopped because the application is closing"));
  };
  if (stopping()) return closing();
  stop_ = Stop::None;
  // Saturates instead of overflowing for a limit as long as "never".
  const auto now = std::chrono::steady_clock::now();
  // Example: a time_limit of milliseconds::max() would overflow now + limit, so the deadline
  // becomes time_point::max(), which the clock never reaches.
  deadline_ = limits_.time_limit >= std::chrono::steady_clock::time_point::max() - now
                  ? std::chrono::steady_clock::time_point::max()
                  : now + limits_.time_limit;
  auto outcome = statement();
  // Reset so that statements run on the handle outside bounded never meet a stale deadline; the
  // closing flag still stops them.
  deadline_ = std::chrono::steady_clock::time_point::max();
  // A statement that succeeded is returned even if a stop was recorded. A failure with no stop
  // recorded keeps SQLite's own error.
  if (outcome || stop_ == Stop::None) return outcome;
  if (stop_ == Stop::Closing) return closing();
  return make_error(error_text("the statement ran longer than " +
                               duration_text(limits_.time_limit) + " and was stopped"));
}

Result<Json> Connection::select(std::string_view query, const Json& values) {
  return bounded([&]() -> Result<Json> { return select_unbounded(query, values); });
}

Result<Changes> Connection::execute(std::string_view query, const Json& values) {
  return bounded([&]() -> Result<Changes> { return execute_unbounded(query, values); });
}

Result<Json> Connection::select_unbounded(std::string_view query, const Json& values) {
  auto statement = Statement::prepare(db_.get(), query);
  if (!statement) return std::move(statement).take_error();
  if (auto bound = statement->bind(values); !bound) return std::move(bound).take_error();
  Json rows = Json::array();
  for (;;) {
    auto row = statement->step();
    if (!row) return std::move(row).take_error();
    if (!*row) break;
    Json object = Json::object();
    // Columns become object keys, so two columns with the same name leave one key holding the
    // later value.
    for (int i = 0; i < statement->column_count(); ++i)
      object[statement->column_name(i)] = statement->column_value(i);
    rows.push_back(std::move(object));
  }
  return rows;
}

Result<Changes> Connection::execute_unbounded(std::string_view query, const Json& values) {
  sqlite3* db = db_.get();
  auto statement = Statement::prepare(db, query);
  if (!statement) return std::move(statement).take_error();
  if (auto bound = statement->bind(values); !bound) return std::move(bound).take_error();
  const sqlite3_int64 before = sqlite3_total_changes64(db);
  for (;;) {
    // Rows are stepped through and discarded, so a statement that returns rows still runs to
    // completion.
    auto row = statement->step();
    if (!row) return std::move(row).take_error();
    if (!*row) break;
  }
  // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or DELETE: a statement that
  // changed nothing (DDL, SELECT) would otherwise report an earlier statement's rows.
  Changes changes;
  if (sqlite3_total_changes64(db) != before) changes.rows_affected = sqlite3_changes64(db);
  // last_insert_rowid is per connection: a statement that inserts nothing reports the rowid of an
  // earlier insert on this connection.
  changes.last_insert_id = sqlite3_last_insert_rowid(db);
  return changes;
}

}  // namespace fw::sql
