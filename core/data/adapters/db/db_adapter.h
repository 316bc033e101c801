// The database operations that the SQL repositories use.
//
// Guarantees:
// - Thread safety: every IDbAdapter operation may be called from any thread.
//   The adapter holds one connection; statements, open row readers and
//   transactions of the whole process take turns on it.
// - Blocking: every operation that touches the database blocks until it is done
//   or its Context ends. Write statements, transactions and batches are also
//   limited to Timeout() (10 s); single-row reads and row readers run under the
//   caller's Context only. A Context that ends interrupts a running statement.
// - An open IRowReader holds the only connection: close it (or destroy it)
//   before running anything else on the database, on every way out.
// - A transaction function must do all its database work through the
//   IDbTransaction it is given; calling an adapter inside it waits for the
//   connection the transaction holds.
// - Placeholders are "?" and values bind in order.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/lib/result.h"

namespace hollvane::adapters {

using Bytes = std::vector<std::uint8_t>;

// A value bound to a placeholder: NULL, integer, real, text or bytes. Flags
// bind as the integers 0 and 1; an empty optional binds as NULL.
class DbValue {
 public:
  using Storage = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;

  DbValue() = default;
  DbValue(std::nullptr_t) {}                   // NOLINT: implicit by design
  DbValue(std::nullopt_t) {}                   // NOLINT
  template <class I>
    requires std::is_integral_v<I>
  DbValue(I v) : v_(static_cast<std::int64_t>(v)) {}  // NOLINT
  DbValue(double v) : v_(v) {}                 // NOLINT
  DbValue(const char* s) : v_(std::string(s)) {}  // NOLINT
  DbValue(std::string s) : v_(std::move(s)) {}  // NOLINT
  DbValue(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  DbValue(Bytes b) : v_(std::move(b)) {}       // NOLINT
  template <class T>
  DbValue(const std::optional<T>& o) {  // NOLINT
    if (o) *this = DbValue(*o);
  }

  const Storage& storage() const { return v_; }
  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  friend bool operator==(const DbValue&, const DbValue&) = default;

 private:
  Storage v_;
};

// A typed place that a column is read into. An optional destination stays
// empty for NULL; a plain one refuses NULL (bytes read NULL as empty).
class DbDest {
 public:
  using Target = std::variant<std::int64_t*, int*, bool*, double*, std::string*, Bytes*,
                              std::optional<std::int64_t>*, std::optional<int>*,
                              std::optional<bool>*, std::optional<double>*,
                              std::optional<std::string>*, std::optional<Bytes>*>;

  template <class T>
    requires std::is_constructible_v<Target, T*>
  DbDest(T* p) : t_(p) {}  // NOLINT: implicit by design

  const Target& target() const { return t_; }

 private:
  Target t_;
};

// A read-only view of a list, built from a braced list, a vector or an array,
// so that calls can write {a, b} without allocating. Valid while its source
// lives (for a braced list: until the end of the call).
template <class T>
class ListView {
 public:
  ListView() = default;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
  // The list's array lives until the end of the full expression, which holds
  // the call that receives this view.
  ListView(std::initializer_list<T> l) : data_(l.begin()), size_(l.size()) {}
#pragma GCC diagnostic pop
  ListView(const std::vector<T>& v) : data_(v.data()), size_(v.size()) {}  // NOLINT
  template <std::size_t N>
  ListView(const std::array<T, N>& a) : data_(a.data()), size_(N) {}  // NOLINT

  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  const T* data_ = nullptr;
  std::size_t size_ = 0;
};

using DbArgs = ListView<DbValue>;
using DbDests = ListView<DbDest>;

// One SQL text with its arguments.
struct Statement {
  std::string SQL;
  std::vector<DbValue> Args;
};

// The engine's answer "no row" ("sql: no rows in result set"). Adapter Row
// wraps it together with consts::ErrNotFound.
extern const Error ErrNoRows;
// Any use of an adapter after its connection was closed.
extern const Error ErrDatabaseClosed;  // "sql: database is closed"

// An error reported by the SQLite engine; the message is the engine's text.
struct SqliteError {
  int code = 0;           // primary result code (SQLITE_CONSTRAINT, ...)
  int extended_code = 0;  // extended result code (SQLITE_CONSTRAINT_UNIQUE, ...)
  std::string message;
  std::string Message() const { return message; }
};

// The library database, or the write-ahead log beside it, is damaged:
// found by the check at start (DatabaseHealth) or by the first statement
// that met the damage. From then on the adapter refuses every write with
// it, so that nothing more goes into the file; nothing deletes or repairs
// it either. Wraps the engine's error when a statement found it.
struct DatabaseDamageError {
  std::string Path;     // the database file
  std::string Damaged;  // the file that holds the damage: Path, or Path + "-wal"
  std::string Detail;   // what the engine or the check said
  Error Cause;          // the engine's error, when a statement met the damage
  bool InWal() const { return Damaged != Path; }
  // Says which file, that nothing more is written, and what the user can do.
  std::string Message() const;
  Error Unwrap() const { return Cause; }
};

// Go-style text of an argument list, "[1 abc [1 2]]", for tests and
// debugging. Never put into an error: the values carry write-scope tokens
// and the people's names and notes.
std::string FormatArgs(DbArgs args);

// The engine's own text ("database or disk is full", "disk I/O error") when
// err came from the engine failing for a reason of the database itself (its
// disk full, an I/O error, a read-only, locked, busy or damaged file, no
// memory), which the next statement would meet too; "" for anything else,
// such as a row that breaks a constraint.
std::string DatabaseTrouble(const Error& err);
// The engine could not write because the disk (or the user's quota) is full.
bool IsDiskFull(const Error& err);
// The engine found the file damaged (SQLITE_CORRUPT, SQLITE_NOTADB).
bool IsDamage(const Error& err);

// A row cursor. Not thread safe; valid until Close or destruction, which give
// the connection back.
class IRowReader {
 public:
  virtual ~IRowReader() = default;
  // Moves to the next row; false at the end or on an error (see Err).
  virtual bool Next() = 0;
  // Fills dest from the current row, one destination per column.
  virtual Error Scan(DbDests dest) = 0;
  // The error that ended the iteration, if any.
  virtual Error Err() = 0;
  virtual void Close() = 0;
};

// The operations inside one open transaction. Valid only inside the function
// it is handed to.
class IDbTransaction {
 public:
  virtual ~IDbTransaction() = default;
  virtual Error Execute(const Context& ctx, std::string_view query, DbArgs args) = 0;
  // No row gives consts::ErrNotFound itself.
  virtual Error Row(const Context& ctx, std::string_view query, DbArgs args, DbDests dest) = 0;
};

// Registers a callback that runs after the transaction has given its
// connection back.
using RegisterCallback = std::function<void(std::function<void()>)>;
// Runs inside every write transaction of a write-checked adapter before the
// write itself; an error refuses the write.
using WriteCheck = std::function<Error(const Context&, IDbTransaction&, const RegisterCallback&)>;
using TransactionFunc = std::function<Error(IDbTransaction&)>;

class IDbAdapter {
 public:
  virtual ~IDbAdapter() = default;

  // Closes the connection when this adapter opened it; a no-op otherwise.
  virtual Error Close() = 0;
  virtual std::string DSN() const = 0;
  virtual Error Execute(const Context& ctx, std::string_view query, DbArgs args) = 0;
  virtual Error ExecuteBatch(const Context& ctx, std::string_view query,
                             const std::vector<std::vector<DbValue>>& arg_rows) = 0;
  virtual Error ExecuteTx(const Context& ctx, const std::vector<Statement>& statements) = 0;
  // Scans the first row into dest; no row gives an error for which
  // errors::Is(err, consts::ErrNotFound) holds.
  virtual Error Row(const Context& ctx, std::string_view query, DbArgs args, DbDests dest) = 0;
  virtual Result<std::unique_ptr<IRowReader>> Rows(const Context& ctx, std::string_view query,
                                                   DbArgs args) = 0;
  virtual std::chrono::nanoseconds Timeout() const = 0;
  virtual Error Transaction(const Context& ctx, const TransactionFunc& fn) = 0;
  // A twin on the same connection whose every write first runs `check`.
  virtual std::shared_ptr<IDbAdapter> WithWriteCheck(WriteCheck check) = 0;
};

}  // namespace hollvane::adapters
