// SQLDBAdapter: IDbAdapter over the one-connection pool, with or without a
// write check. Safe from any thread (the pool serialises every use of the
// connection); constant after construction.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/db/sqlite_connection.h"
#include "core/data/adapters/log/logger_adapter.h"

namespace hollvane::adapters {

class SQLDBAdapter : public IDbAdapter {
 public:
  static constexpr std::chrono::seconds kTimeout{10};

  // `owner`: whether Close closes the pool (only the adapter that opened it).
  // `log` (may be null) takes the text of a failed statement, at debug
  // level: error texts name the database and the cause, never a statement.
  SQLDBAdapter(std::shared_ptr<sqlite::SqlitePool> pool, std::string dsn,
               std::chrono::nanoseconds timeout, WriteCheck check, bool owner,
               std::shared_ptr<ILoggerAdapter> log = nullptr);

  Error Close() override;
  std::string DSN() const override { return dsn_; }
  Error Execute(const Context& ctx, std::string_view query, DbArgs args) override;
  Error ExecuteBatch(const Context& ctx, std::string_view query,
                     const std::vector<std::vector<DbValue>>& arg_rows) override;
  Error ExecuteTx(const Context& ctx, const std::vector<Statement>& statements) override;
  Error Row(const Context& ctx, std::string_view query, DbArgs args, DbDests dest) override;
  Result<std::unique_ptr<IRowReader>> Rows(const Context& ctx, std::string_view query,
                                           DbArgs args) override;
  std::chrono::nanoseconds Timeout() const override { return timeout_; }
  Error Transaction(const Context& ctx, const TransactionFunc& fn) override;
  std::shared_ptr<IDbAdapter> WithWriteCheck(WriteCheck check) override;

 protected:
  const std::shared_ptr<sqlite::SqlitePool>& pool() const { return pool_; }

 private:
  class Tx;
  using TxBody = std::function<Error(sqlite::SqliteConnection&, Tx&)>;

  // Reserve, BEGIN, the check (when set), body, COMMIT or ROLLBACK, give the
  // connection back, then the check's callbacks. `tx_ctx` bounds all of it.
  // A non-empty `commit_context` wraps a failed COMMIT.
  Error RunTransaction(const Context& tx_ctx, const TxBody& body, std::string_view commit_context);
  Error BatchBody(sqlite::SqliteConnection& conn, std::string_view query,
                  const std::vector<std::vector<DbValue>>& arg_rows);
  // Every write waits for the database's health check and is refused once
  // the database is known to be damaged.
  Error Writable(const Context& ctx) const;
  // The failure of a statement as callers get it: the database file and
  // the engine's cause; the statement itself goes to the log.
  Error StatementFailed(const Error& err, std::string_view query) const;

  const std::shared_ptr<sqlite::SqlitePool> pool_;
  const std::string dsn_;
  const std::chrono::nanoseconds timeout_;
  const WriteCheck check_;  // empty on the plain adapter
  const bool owner_;
  const std::shared_ptr<ILoggerAdapter> log_;  // may be null
};

}  // namespace hollvane::adapters
