/*
 * Runs SQL for the library on the one SQLite connection that a shared pool lends out. Reads take a
 * lease and run directly on the caller's context. Writes with something to do first pass the
 * health gate, then run either as a plain statement or inside RunTransaction, which brackets an
 * optional write check and the body between BEGIN and COMMIT or ROLLBACK. A lease must be given
 * back before other code asks the pool for the connection, so an open reader blocks later calls
 * and the check's callbacks wait until the transaction has released it.
 */
#include "core/data/adapters/db/sql_db_adapter.h"

#include <sqlite3.h>

#include <utility>

#include "core/data/adapters/db/db_health.h"
#include "core/data/consts/errors.h"

namespace hollvane::adapters {

using sqlite::ActiveContexts;
using sqlite::SqliteConnection;
using sqlite::SqlitePool;
using sqlite::StmtLease;

namespace {

// Ends a derived context on every way out.
class CancelOnExit {
 public:
  explicit CancelOnExit(Context::CancelFunc cancel) : cancel_(std::move(cancel)) {}
  ~CancelOnExit() { cancel_(); }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  Context::CancelFunc cancel_;
};

// Joins both sentinels, so errors::Is matches ErrNoRows as well as consts::ErrNotFound. The value
// is built on first use and then shared by later calls.
Error EmptyData() {
  static const Error kEmpty = errors::WrapWithMessage(
      errors::Join(ErrNoRows, consts::ErrNotFound),
      "empty data: " + ErrNoRows.Message() + ": " + consts::ErrNotFound.Message());
  return kEmpty;
}

// The open result set of Rows; holds the connection until closed.
class SqlRowReader final : public IRowReader {
 public:
  SqlRowReader(std::shared_ptr<SqlitePool> pool, SqlitePool::Lease lease, StmtLease stmt, Context ctx)
      : pool_(std::move(pool)), lease_(std::move(lease)), stmt_(std::move(stmt)), ctx_(std::move(ctx)) {}
  ~SqlRowReader() override { Close(); }

  // The context is active on the connection only during the step, so between calls an idle reader
  // holds the lease without a guard. The end of the rows and a failure both set done_ and return
  // false; only Err tells them apart.
  bool Next() override {
    if (done_) return false;
    ActiveContexts active(lease_.conn(), &ctx_);
    auto row = lease_.conn().Step(stmt_.get());
    if (!row.ok()) err_ = row.error();
    if (!row.ok() || !*row) done_ = true;
    return !done_;
  }

  Error Scan(DbDests dest) override {
    if (done_) return errors::New("sql: Rows are closed");
    return lease_.conn().Scan(stmt_.get(), dest);
  }

  Error Err() override { return err_; }

  // May be called more than once; the destructor calls it too, so a reader dropped early still
  // gives the connection back.
  void Close() override {
    if (closed_) return;
    closed_ = true;
    done_ = true;
    stmt_.Reset();  // before the connection may be closed by someone else
    lease_.Release();
  }

 private:
  std::shared_ptr<SqlitePool> pool_;  // keeps the connection alive while the lease lives
  SqlitePool::Lease lease_;
  StmtLease stmt_;
  // A copy, because stepping happens after Rows has returned and the caller's context may be gone
  // by then.
  Context ctx_;
  Error err_;
  bool done_ = false;
  bool closed_ = false;
};

}  // namespace

// The IDbTransaction of one open transaction. Its statements also end when
// the transaction's own context does.
class SQLDBAdapter::Tx final : public IDbTransaction {
 public:
  Tx(SqliteConnection& conn, const Context& tx_ctx) : conn_(conn), tx_ctx_(tx_ctx) {}

  Error Execute(const Context& ctx, std::string_view query, DbArgs args) override {
    // Keeps a transaction whose context has already ended from starting another statement.
    HV_RETURN_IF_ERROR(tx_ctx_.Err());
    ActiveContexts active(conn_, &tx_ctx_, &ctx);
    return conn_.Exec(query, args);
  }

  // A missing row gives the bare consts::ErrNotFound here, whereas SQLDBAdapter::Row returns the
  // joined EmptyData error.
  Error Row(const Context& ctx, std::string_view query, DbArgs args, DbDests dest) override {
    HV_RETURN_IF_ERROR(tx_ctx_.Err());
    ActiveContexts active(conn_, &tx_ctx_, &ctx);
    HV_ASSIGN_OR_RETURN(bool found, conn_.QueryRow(query, args, dest));
    return found ? Error() : consts::ErrNotFound;
  }

 private:
  // Both are borrowed from RunTransaction's frame and its caller, so a Tx must not be kept beyond
  // the check or body that received it.
  SqliteConnection& conn_;
  const Context& tx_ctx_;
};

SQLDBAdapter::SQLDBAdapter(std::shared_ptr<SqlitePool> pool, std::string dsn,
                           std::chrono::nanoseconds timeout, WriteCheck check, bool owner,
                           std::shared_ptr<ILoggerAdapter> log)
    : pool_(std::move(pool)), dsn_(std::move(dsn)), timeout_(timeout), check_(std::move(check)),
      owner_(owner), log_(std::move(log)) {}

Error SQLDBAdapter::Close() { return owner_ ? pool_->Close() : Error(); }

// The new adapter shares the pool but does not own it, so its Close leaves the connection open.
// The given check replaces this adapter's check rather than adding to it.
std::shared_ptr<IDbAdapter> SQLDBAdapter::WithWriteCheck(WriteCheck check) {
  return std::make_shared<SQLDBAdapter>(pool_, dsn_, timeout_, std::move(check), false, log_);
}

// Without a health object in the pool's configuration, writes go ahead at once.
Error SQLDBAdapter::Writable(const Context& ctx) const {
  const std::shared_ptr<DatabaseHealth>& health = pool_->config().health;
  return health ? health->AwaitWritable(ctx) : Error();
}

Error SQLDBAdapter::StatementFailed(const Error& err, std::string_view query) const {
  // A damage says itself which file and what the user can do.
  if (errors::As<DatabaseDamageError>(err) != nullptr) return err;
  // The statement goes to the log only: the text of an error reaches the
  // user's screen. The arguments go nowhere: they carry write-scope tokens
  // and people's names and notes.
  if (log_) {
    log_->Debug("statement failed", models::LogValue(models::LogFields{{"query", models::LogValue(std::string(query))},
                                                                       {"err", models::LogValue(err.Message())}}));
  }
  // Wrapping keeps the cause reachable through errors::Is and errors::As while the message gains
  // the file's path.
  return errors::Wrap(err, "library database " + pool_->config().path);
}

Error SQLDBAdapter::Execute(const Context& ctx, std::string_view query, DbArgs args) {
  // With a check set, the statement has to share a transaction with it. A failure then comes back
  // as the transaction reports it, without the wrapping and logging of StatementFailed.
  if (check_) {
    return Transaction(ctx, [&](IDbTransaction& tx) { return tx.Execute(ctx, query, args); });
  }
  // Waits on the caller's context, before the timeout starts, so time spent on the health check
  // does not use up the statement's limit.
  HV_RETURN_IF_ERROR(Writable(ctx));
  auto [limited, cancel] = ctx.WithTimeout(timeout_);
  CancelOnExit end(cancel);
  Error err;
  if (auto lease = pool_->Acquire(limited); !lease.ok()) {
    // Failing to get the connection is reported like a failed statement, with the file's path and
    // a log entry.
    err = lease.error();
  } else {
    ActiveContexts active(lease->conn(), &limited);
    err = lease->conn().Exec(query, args);
  }
  if (!err) return Error();
  return StatementFailed(err, query);
}

Error SQLDBAdapter::Row(const Context& ctx, std::string_view query, DbArgs args, DbDests dest) {
  HV_ASSIGN_OR_RETURN(SqlitePool::Lease lease, pool_->Acquire(ctx));
  ActiveContexts active(lease.conn(), &ctx);
  HV_ASSIGN_OR_RETURN(bool found, lease.conn().QueryRow(query, args, dest));
  return found ? Error() : EmptyData();
}

Result<std::unique_ptr<IRowReader>> SQLDBAdapter::Rows(const Context& ctx, std::string_view query,
                                                       DbArgs args) {
  auto opened = [&]() -> Result<std::unique_ptr<IRowReader>> {
    HV_ASSIGN_OR_RETURN(SqlitePool::Lease lease, pool_->Acquire(ctx));
    ActiveContexts active(lease.conn(), &ctx);
    HV_ASSIGN_OR_RETURN(StmtLease stmt, lease.conn().Prepare(query));
    // The reader steps after this call returns, so the values are copied.
    HV_RETURN_IF_ERROR(lease.conn().Bind(stmt.get(), args, true));
    return std::unique_ptr<IRowReader>(
        std::make_unique<SqlRowReader>(pool_, std::move(lease), std::move(stmt), ctx));
  }();
  if (!opened.ok()) return errors::Wrap(opened.error(), "failed to fetch data from db");
  return opened;
}

Error SQLDBAdapter::ExecuteTx(const Context& ctx, const std::vector<Statement>& statements) {
  // Nothing to write means no health wait, no transaction and no call of the check.
  if (statements.empty()) return Error();
  return Transaction(ctx, [&](IDbTransaction& tx) -> Error {
    for (const Statement& s : statements) HV_RETURN_IF_ERROR(tx.Execute(ctx, s.SQL, s.Args));
    return Error();
  });
}

Error SQLDBAdapter::Transaction(const Context& ctx, const TransactionFunc& fn) {
  HV_RETURN_IF_ERROR(Writable(ctx));
  auto [limited, cancel] = ctx.WithTimeout(timeout_);
  CancelOnExit end(cancel);
  return RunTransaction(limited, [&](SqliteConnection&, Tx& tx) { return fn(tx); }, "");
}

Error SQLDBAdapter::ExecuteBatch(const Context& ctx, std::string_view query,
                                 const std::vector<std::vector<DbValue>>& arg_rows) {
  if (arg_rows.empty()) return Error();
  HV_RETURN_IF_ERROR(Writable(ctx));
  auto body = [&](SqliteConnection& conn, Tx&) { return BatchBody(conn, query, arg_rows); };
  // Without a check the batch is bounded by the caller's context alone; timeout_ applies only when
  // a check is set.
  if (!check_) return RunTransaction(ctx, body, "failed to commit batch tx");
  auto [limited, cancel] = ctx.WithTimeout(timeout_);
  CancelOnExit end(cancel);
  return RunTransaction(limited, body, "failed to commit batch tx");
}

Error SQLDBAdapter::BatchBody(SqliteConnection& conn, std::string_view query,
                              const std::vector<std::vector<DbValue>>& arg_rows) {
  auto prepared = conn.Prepare(query);
  if (!prepared.ok()) return errors::Wrap(prepared.error(), "failed to prepare batch stmt");
  StmtLease stmt = std::move(prepared).value();
  for (const std::vector<DbValue>& args : arg_rows) {
    Error err = conn.Bind(stmt.get(), args, false);
    // Steps until the statement is done, discarding any rows it yields, for instance from a
    // RETURNING clause.
    while (!err) {
      auto row = conn.Step(stmt.get());
      if (!row.ok()) err = row.error();
      if (!row.ok() || !*row) break;
    }
    if (err) return StatementFailed(err, query);
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    sqlite3_reset(stmt.get());
  }
  return Error();
}

Error SQLDBAdapter::RunTransaction(const Context& tx_ctx, const TxBody& body,
                                   std::string_view commit_context) {
  auto lease = pool_->Acquire(tx_ctx);
  if (!lease.ok()) return errors::Wrap(lease.error(), "reserve transaction connection");
  SqliteConnection& conn = lease->conn();
  if (Error err = conn.ExecSimple("BEGIN")) return errors::Wrap(err, "begin transaction");

  std::vector<std::function<void()>> callbacks;
  // Every exit after a successful BEGIN goes through here. The order matters: undo, release, then
  // callbacks, since a callback that uses the pool would otherwise wait for the connection this
  // call still holds. Callbacks run after a failure too, and cannot change the result.
  auto finish = [&](Error result) {
    // A failed statement may already have ended the transaction; otherwise
    // undo it. The rollback's own error adds nothing for the caller.
    if (conn.InTransaction()) (void)conn.ExecSimple("ROLLBACK");
    lease->Release();
    for (auto& callback : callbacks) callback();
    return result;
  };

  Tx tx(conn, tx_ctx);
  if (check_) {
    RegisterCallback reg = [&callbacks](std::function<void()> cb) { callbacks.push_back(std::move(cb)); };
    ActiveContexts active(conn, &tx_ctx);
    if (Error err = check_(tx_ctx, tx, reg)) return finish(err);
  }
  {
    ActiveContexts active(conn, &tx_ctx);
    if (Error err = body(conn, tx)) return finish(err);
  }
  // A transaction whose time ran out is rolled back, not committed late.
  if (Error err = tx_ctx.Err()) return finish(err);
  Error err = conn.ExecSimple("COMMIT");
  if (err && !commit_context.empty()) err = errors::Wrap(err, commit_context);
  return finish(err);
}

}  // namespace hollvane::adapters
