// A thin layer over one SQLite connection: prepared statements, bound values,
// stepping, and the four typed column reads every store reader uses. A Db does
// not own its connection; the store lock (connection.h) hands one out. Not
// thread-safe: use a Db and its statements only while holding the store lock.
// The failure rule and StoreError: store_error.h.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/result.h"
#include "store/store_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kiru::store {

// The current row of a stepped statement. Valid until the next step or reset.
// Each read fails with a text naming the column when the stored value is not of
// the accepted SQLite type; no read converts between text and numbers.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int column_count() const;
  // TEXT holding valid UTF-8.
  Result<std::string> text(int col) const;
  // NULL (nullopt) or TEXT holding valid UTF-8.
  Result<std::optional<std::string>> opt_text(int col) const;
  // The same without a copy: the bytes stay valid until the next step or reset.
  Result<std::string_view> text_view(int col) const;
  Result<std::optional<std::string_view>> opt_text_view(int col) const;
  // INTEGER within -2^31 .. 2^31-1.
  Result<int32_t> i32(int col) const;
  // Any INTEGER.
  Result<int64_t> i64(int col) const;
  // REAL, or INTEGER converted to a double.
  Result<double> real(int col) const;
  // NULL (nullopt) or BLOB bytes.
  Result<std::optional<std::string>> opt_blob(int col) const;

 private:
  Result<int> check(int col) const;  // the SQLite type code of the column
  std::string describe(int col) const;
  sqlite3_stmt* stmt_;
};

// A prepared statement, finalised on destruction. Parameters are numbered from 1.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Status bind_text(int index, std::string_view value);
  // The same without SQLite's own copy: `value` must stay alive and unchanged
  // until the statement is reset, bound again or finalized. For large texts.
  Status bind_text_borrowed(int index, std::string_view value);
  Status bind_int(int index, int64_t value);
  Status bind_real(int index, double value);
  Status bind_blob(int index, std::string_view value);
  Status bind_null(int index);

  // Binds the arguments to ?1, ?2, ... in order: texts (anything convertible to
  // string_view), integers and bools (as 0/1), doubles, std::nullopt / optionals.
  template <class... Args>
  Status bind_all(const Args&... args) {
    int index = 0;
    Status status = ok();
    ((status = status ? bind_one(++index, args) : status), ...);
    return status;
  }

  // Steps once: true when a row is ready (read it with row()), false at the end.
  Result<bool> step();
  // Steps to the end, ignoring any rows, then resets so it can run again with
  // new bindings. The error is SQLite's message.
  Status run();
  // Rewinds the statement; bindings are kept.
  void reset();

  Row row() const { return Row(stmt_); }
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  template <class T>
  Status bind_one(int index, const T& v) {
    if constexpr (std::is_same_v<T, std::nullopt_t>) {
      return bind_null(index);
    } else if constexpr (std::is_same_v<T, bool>) {
      return bind_int(index, v ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
      return bind_int(index, static_cast<int64_t>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
      return bind_real(index, static_cast<double>(v));
    } else if constexpr (requires { v.has_value(); *v; }) {
      return v.has_value() ? bind_one(index, *v) : bind_null(index);
    } else {
      return bind_text(index, std::string_view(v));
    }
  }
  Status check_bind(int rc);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// A borrowed connection.
class Db {
 public:
  explicit Db(sqlite3* handle) : handle_(handle) {}

  sqlite3* handle() const { return handle_; }
  // Prepares one statement; the error is SQLite's message.
  Result<Statement> prepare(std::string_view sql) const;
  // Runs one or more statements without parameters, ignoring their rows.
  Status exec(std::string_view sql) const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t changes() const;
  // SQLite's message for the last failure on this connection.
  std::string error_message() const;

 private:
  sqlite3* handle_;
};

}  // namespace kiru::store
