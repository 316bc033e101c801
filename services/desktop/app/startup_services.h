// The services that main hands the start-up driver in this build.
#pragma once

#include <memory>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/run.h"

namespace hollvane::app {

// The stamp of this executable.
BuildStamp CurrentBuildStamp();

// The archive database as the start-up holds it: the one adapter of the
// process and the logger its migrations report to.
class StartupDatabase final : public IStartupDatabase {
 public:
  StartupDatabase(std::shared_ptr<adapters::SqliteAdapter> db, std::shared_ptr<adapters::ILoggerAdapter> log)
      : db_(std::move(db)), log_(std::move(log)) {}
  [[nodiscard]] Error Close() override { return db_->Close(); }
  [[nodiscard]] Error Damage() const override { return db_->Health().Damage(); }
  [[nodiscard]] Error AwaitChecked(const Context& ctx) override { return db_->Health().AwaitWritable(ctx); }
  [[nodiscard]] Error AwaitVerified(const Context& ctx) override { return db_->Health().AwaitChecked(ctx); }
  bool Checking() const override { return !db_->Health().Writable() && !db_->Health().Damage(); }
  adapters::SqliteAdapter& Adapter() const { return *db_; }
  adapters::ILoggerAdapter& Log() const { return *log_; }

 private:
  const std::shared_ptr<adapters::SqliteAdapter> db_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
};

// Applies the migrations under the database write lock, held once across
// the look at the schema and the run. A first run whose migrations fail
// takes its database away again, still under the lock, when this process
// made the file (see NewDatabaseFiles). When another running instance keeps
// the lock for longer than a short wait, a schema at the newest version is
// used as it is (logged as a warning); one not there yet or half-migrated
// is refused as another instance's start, any other with a message that
// names the other instance.
Error MigrateUnlessHeld(adapters::SqliteAdapter& db, adapters::ILoggerAdapter& log);

class Container;

// Runs before the start screen can unlock anything: an account publish that
// an earlier run left between the library's new protection and the stored
// handle is finished (or dropped when the library holds other keys), so
// this run's password unlock signs that account in. A failure is logged and
// leaves the note for the next start.
void ReconcileAccountPublish(Container& container);

// The start-up pieces of this build: the dependency container (its logger
// and database), the migrations, the translations, the "Starting" record and
// the main window.
StartupServices DefaultStartupServices();
// The same over other container settings (test programs point the account
// service at a fake one).
StartupServices DefaultStartupServices(ContainerSettings settings);

}  // namespace hollvane::app
