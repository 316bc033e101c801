#include "services/desktop/app/startup_services.h"

#include "core/build_stamp.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/startup_deps.h"
#include "services/desktop/app/window.h"
#include "services/desktop/app/migrations/runner.h"
#include "services/desktop/app/migrations/source.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"

namespace hollvane::app {
namespace {

// What the start-up pieces share: the container, once built, and the logger.
// Log calls before the logger exists go nowhere (Run's own fallback is used
// only when no log function is set at all).
struct Shared {
  Container* container = nullptr;  // owned by the run's StartupContainer
  std::shared_ptr<adapters::ILoggerAdapter> log;
};

class ClosableReadUseCase final : public IStartupClosable {
 public:
  explicit ClosableReadUseCase(std::shared_ptr<usecases::LibraryAccessReadUseCase> read) : read_(std::move(read)) {}
  void Close() override { read_->Close(); }

 private:
  const std::shared_ptr<usecases::LibraryAccessReadUseCase> read_;
};

class ClosableOperationGate final : public IStartupClosable {
 public:
  explicit ClosableOperationGate(std::shared_ptr<usecases::AccountOperationUseCase> gate) : gate_(std::move(gate)) {}
  void Close() override { gate_->Close(); }

 private:
  const std::shared_ptr<usecases::AccountOperationUseCase> gate_;
};

class StartupContainer final : public IStartupContainer {
 public:
  StartupContainer(std::shared_ptr<Shared> shared, const Context& ctx, std::string db_path)
      : shared_(std::move(shared)), container_(ctx, std::move(db_path)) {
    shared_->container = &container_;
  }
  ~StartupContainer() override { shared_->container = nullptr; }

  void BuildLogger() override { shared_->log = container_.BuildLogger(); }

  std::shared_ptr<IStartupDatabase> BuildDB() override {
    if (db_) return db_;
    auto adapter = container_.BuildDB();
    if (!adapter) return nullptr;
    db_ = std::make_shared<StartupDatabase>(std::move(adapter), container_.BuildLogger());
    return db_;
  }

  std::shared_ptr<IStartupUpdateInstall> BuildAppUpdateInstallUseCase() override { return nullptr; }
  std::shared_ptr<IStartupClosable> BuildLibraryAccessReadUseCase() override {
    auto read = container_.BuildLibraryAccessReadUseCase();
    if (!read) return nullptr;
    return std::make_shared<ClosableReadUseCase>(std::move(read));
  }
  std::shared_ptr<IStartupClosable> BuildAccountOperationUseCase() override {
    auto gate = container_.BuildAccountOperationUseCase();
    if (!gate) return nullptr;
    return std::make_shared<ClosableOperationGate>(std::move(gate));
  }
  void CloseDiagnostics() override {}

 private:
  const std::shared_ptr<Shared> shared_;
  Container container_;
  std::shared_ptr<StartupDatabase> db_;
};

// How long the start-up waits for a write lock that another instance holds.
constexpr std::chrono::seconds kLockWait{3};

// Whether the stored schema is the newest this build knows, or newer: then
// the migrations have nothing to do.
bool SchemaCurrent(adapters::SqliteAdapter& db) {
  Result<std::vector<migrations::Migration>> all = migrations::EmbeddedMigrations();
  if (!all.ok() || all.value().empty()) return false;
  int64_t version = 0, dirty = 1;
  if (db.Row(Context::Background(), "SELECT version, dirty FROM schema_migrations", {}, {&version, &dirty})) {
    return false;
  }
  return dirty == 0 && static_cast<uint64_t>(version) >= all.value().back().version;
}

// The migrations need the library's write lock. While another running
// instance holds it they would wait for as long as that instance runs, with
// no window to say why; a current schema needs no migration, so the run goes
// on and its start screen tells the user, and an outdated one fails with a
// clear message.
Error MigrateUnlessHeld(StartupDatabase& db) {
  auto [limited, cancel] = Context::Background().WithTimeout(kLockWait);
  Result<adapters::ReleaseFunc> held = db.Adapter().WriteLock().Lock(limited);
  cancel();
  if (held.ok()) {
    held.value()();
  } else if (errors::Is(held.error(), context_errors::ErrDeadlineExceeded)) {
    if (SchemaCurrent(db.Adapter())) {
      db.Log().Warn("migrations skipped: the library is in use by another running instance",
                    models::LogValue(db.Adapter().Path()));
      return Error();
    }
    return errors::New("migrate " + db.Adapter().Path() +
                       ": the library is in use by another running Hollvane: close it, then try again");
  }
  return migrations::Run(db.Adapter(), db.Log());
}

}  // namespace

BuildStamp CurrentBuildStamp() {
  return BuildStamp{std::string(core::Version), core::RunBuild(), core::RunCommit(), ToolchainVersion()};
}

StartupServices DefaultStartupServices() {
  auto shared = std::make_shared<Shared>();
  StartupServices s;
  s.NewContainer = [shared](const Context& ctx, const std::string& db_path) -> std::unique_ptr<IStartupContainer> {
    return std::make_unique<StartupContainer>(shared, ctx, db_path);
  };
  s.CheckDatabase = [](const std::string& db_path) -> Error {
    auto fs = adapters::NewFsAdapter();
    auto [ctx, cancel] = Context::Background().WithTimeout(migrations::kLockWait);
    Error err = migrations::CheckBeforeOpen(ctx, db_path, *fs);
    cancel();
    return err;
  };
  s.Migrate = [](IStartupDatabase& db) -> Error {
    auto* startup = dynamic_cast<StartupDatabase*>(&db);
    if (startup == nullptr) return errors::New("migrations: the database is not the archive's SQLite database");
    return MigrateUnlessHeld(*startup);
  };
  s.LoadTranslations = [] { return ui::LoadEmbeddedTranslations(); };
  s.LogInfo = [shared](std::string_view message, const std::vector<std::pair<std::string, std::string>>& attrs) {
    if (!shared->log) return;
    models::LogFields fields;
    for (const auto& [key, value] : attrs) fields.push_back(models::LogAttr{key, models::LogValue(value)});
    shared->log->Info(message, models::LogValue(fields));
  };
  s.LogError = [shared](std::string_view message, std::string_view err) {
    if (shared->log) shared->log->Error(message, models::LogValue(std::string(err)));
  };
  s.RunWindow = [shared](const Options& options) -> Error {
    if (shared->container == nullptr) return errors::New("open window: no services");
    Container& container = *shared->container;
    auto read = container.BuildLibraryAccessReadUseCase();
    if (!read) return errors::New("open window: the library access cannot be read");
    // A keyring call still waiting for an unlock prompt must not hold up the
    // joins of the shutdown.
    LibraryUnlockers unlockers{container.BuildLibraryAccessUnlockUseCase(), container.BuildLibraryAccessRecoverUseCase()};
    return RunWindow(options, read, NewBuildDeps(container), {}, [&container] { container.EndLifetime(); },
                     std::move(unlockers));
  };
  return s;
}

}  // namespace hollvane::app
