/*
 * Wraps SQLite's C calls so that failures come back as Result or Status values carrying a message.
 * Db prepares a Statement, which takes bindings and is stepped; a Row then reads columns straight
 * from the same sqlite3_stmt and stores no values itself. Each typed read goes through Row::check
 * before it touches a value. Only Statement owns anything, its sqlite3_stmt; Db and Row borrow
 * their handles.
 */
#include "store/db.h"

#include <sqlite3.h>

#include <limits>

#include "common/text.h"

namespace kiru::store {
namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// The pointer is fetched before the size, because fetching text may convert it and change its byte
// count. SQLite returns a null pointer for a zero-length blob, so null means empty here; callers
// have already ruled out a stored NULL by its type.
std::string_view column_bytes(sqlite3_stmt* stmt, int col, bool blob) {
  const void* data = blob ? sqlite3_column_blob(stmt, col) : sqlite3_column_text(stmt, col);
  const int size = sqlite3_column_bytes(stmt, col);
  if (data == nullptr || size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<size_t>(size)};
}

}  // namespace

// ---- Row ----

int Row::column_count() const { return sqlite3_data_count(stmt_); }

std::string Row::describe(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return fmt::format("column {} ({})", col, name != nullptr ? name : "?");
}

// The width is 0 while no row is current, so a read before the first step or after the last row
// fails here as out of range. With 3 columns, 0 to 2 pass. The type is asked before the value is
// fetched, since SQLite leaves it undefined after a conversion.
Result<int> Row::check(int col) const {
  const int width = sqlite3_data_count(stmt_);
  if (col < 0 || col >= width) {
    return failf("column {} out of range: the row has {} columns", col, width);
  }
  return sqlite3_column_type(stmt_, col);
}

Result<std::string_view> Row::text_view(int col) const {
  auto type = check(col);
  if (!type) return fail(type.error());
  if (*type != SQLITE_TEXT) return failf("{}: expected TEXT, found {}", describe(col), type_name(*type));
  std::string_view bytes = column_bytes(stmt_, col, false);
  // SQLite stores text without verifying its encoding, so bad bytes are caught here.
  if (!text::is_valid_utf8(bytes)) return failf("{}: text is not valid UTF-8", describe(col));
  return bytes;
}

Result<std::optional<std::string_view>> Row::opt_text_view(int col) const {
  auto type = check(col);
  if (!type) return fail(type.error());
  if (*type == SQLITE_NULL) return std::optional<std::string_view>();
  // Only NULL is handled above; any other type that is not TEXT fails inside text_view with its
  // message.
  auto value = text_view(col);
  if (!value) return fail(value.error());
  return std::optional<std::string_view>(*value);
}

Result<std::string> Row::text(int col) const {
  auto value = text_view(col);
  if (!value) return fail(value.error());
  return std::string(*value);
}

Result<std::optional<std::string>> Row::opt_text(int col) const {
  auto value = opt_text_view(col);
  if (!value) return fail(value.error());
  if (!*value) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**value));
}

Result<int64_t> Row::i64(int col) const {
  auto type = check(col);
  if (!type) return fail(type.error());
  if (*type != SQLITE_INTEGER) {
    return failf("{}: expected INTEGER, found {}", describe(col), type_name(*type));
  }
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<int32_t> Row::i32(int col) const {
  auto value = i64(col);
  if (!value) return fail(value.error());
  // Checked before the cast: 2147483648 fails here instead of wrapping to -2147483648.
  if (*value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max()) {
    return failf("{}: integer {} is out of the 32-bit range", describe(col), *value);
  }
  return static_cast<int32_t>(*value);
}

Result<double> Row::real(int col) const {
  auto type = check(col);
  if (!type) return fail(type.error());
  if (*type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, col);
  // Whole numbers may be stored as INTEGER, so they are accepted too; beyond 2^53 the double may
  // be rounded.
  if (*type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, col));
  return failf("{}: expected REAL, found {}", describe(col), type_name(*type));
}

Result<std::optional<std::string>> Row::opt_blob(int col) const {
  auto type = check(col);
  if (!type) return fail(type.error());
  if (*type == SQLITE_NULL) return std::optional<std::string>();
  if (*type != SQLITE_BLOB) return failf("{}: expected BLOB, found {}", describe(col), type_name(*type));
  return std::optional<std::string>(std::string(column_bytes(stmt_, col, true)));
}

// ---- Statement ----

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

// The source is left with null handles, so its destructor does not finalize the statement a second
// time.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test a self-assignment would finalize the statement and then keep the dead
  // pointer.
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

// Reads the message at once, before another call on the connection can replace it.
Status Statement::check_bind(int rc) {
  if (rc == SQLITE_OK) return ok();
  return fail(sqlite3_errmsg(db_));
}

Status Statement::bind_text(int index, std::string_view value) {
  // A null pointer would bind NULL; an empty text must stay text.
  const char* data = value.data() != nullptr ? value.data() : "";
  return check_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_text_borrowed(int index, std::string_view value) {
  const char* data = value.data() != nullptr ? value.data() : "";
  return check_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Status Statement::bind_int(int index, int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind_real(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Status Statement::bind_blob(int index, std::string_view value) {
  // As for text, a null pointer would bind NULL in place of an empty blob.
  const char* data = value.data() != nullptr ? value.data() : "";
  return check_bind(sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT));
}

Status Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

// Does not reset the statement, not even at the end or on failure; call reset() before binding new
// values.
Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(db_));
}

Status Statement::run() {
  for (;;) {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) continue;
    if (rc == SQLITE_DONE) {
      sqlite3_reset(stmt_);
      return ok();
    }
    // Copied before the reset, because the message belongs to the connection and later calls may
    // overwrite it.
    std::string message = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    return fail(std::move(message));
  }
}

// The ignored return code only repeats a failure that the last step already reported.
void Statement::reset() { sqlite3_reset(stmt_); }

// ---- Db ----

Result<Statement> Db::prepare(std::string_view sql) const {
  sqlite3_stmt* stmt = nullptr;
  // The explicit length lets sql be a view without a terminator. Only the first statement is
  // compiled; with no tail pointer, text after it is ignored.
  const int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt != nullptr) sqlite3_finalize(stmt);
    return fail(sqlite3_errmsg(handle_));
  }
  // Blank or comment-only SQL prepares successfully but yields no statement, so it is turned into
  // a failure here.
  if (stmt == nullptr) return fail("empty statement");
  return Statement(handle_, stmt);
}

Status Db::exec(std::string_view sql) const {
  std::string owned(sql);  // sqlite3_exec wants a terminated text
  char* message = nullptr;
  // Stops at the first statement that fails; outside a transaction, the earlier ones stay in
  // effect.
  const int rc = sqlite3_exec(handle_, owned.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return ok();
  std::string text = message != nullptr ? message : sqlite3_errmsg(handle_);
  // SQLite allocated the message, so it is freed once copied; freeing null does nothing.
  sqlite3_free(message);
  return fail(std::move(text));
}

// A SELECT leaves the earlier count in place, so read this right after the write it is meant for.
int64_t Db::changes() const { return sqlite3_changes64(handle_); }

std::string Db::error_message() const { return sqlite3_errmsg(handle_); }

}  // namespace kiru::store
