#include "services/desktop/app/startup_services.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "core/build_stamp.h"
#include "core/data/adapters/db/new_database_files.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/db_path.h"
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

class StartupUpdateInstall final : public IStartupUpdateInstall {
 public:
  explicit StartupUpdateInstall(std::shared_ptr<usecases::IAppUpdateInstallUseCase> install)
      : install_(std::move(install)) {}
  bool Prepare(const Context& ctx) override { return install_->Prepare(ctx); }
  Error Install(const Context&) override { return install_->Install(); }
  Error Restart(const Context&) override { return install_->Restart(); }

 private:
  const std::shared_ptr<usecases::IAppUpdateInstallUseCase> install_;
};

class StartupContainer final : public IStartupContainer {
 public:
  StartupContainer(std::shared_ptr<Shared> shared, const Context& ctx, std::string db_path,
                   ContainerSettings settings)
      : shared_(std::move(shared)), container_(ctx, std::move(db_path), std::move(settings)) {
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

  std::shared_ptr<IStartupUpdateInstall> BuildAppUpdateInstallUseCase() override {
    auto install = container_.BuildAppUpdateInstallUseCase();
    if (!install) return nullptr;
    return std::make_shared<StartupUpdateInstall>(std::move(install));
  }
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
  void CloseDiagnostics() override { container_.CloseDiagnostics(); }

 private:
  const std::shared_ptr<Shared> shared_;
  Container container_;
  std::shared_ptr<StartupDatabase> db_;
};

// How long the start-up waits for a write lock that another instance holds.
constexpr std::chrono::seconds kLockWait{3};

// While another instance holds the library: the stored schema needs no
// migration when it is exactly the newest this build knows; a newer one is
// refused as the runner refuses it. A schema not there yet, or a migration
// under way, is another instance's first start.
Error SchemaUsableWhileHeld(adapters::SqliteAdapter& db) {
  const Error in_use = errors::New("migrate " + db.Path() +
                                   ": the library is in use by another running Hollvane: close it, then try again");
  Result<std::vector<migrations::Migration>> all = migrations::EmbeddedMigrations();
  if (!all.ok() || all.value().empty()) return in_use;
  int64_t tables = 0;
  if (db.Row(Context::Background(), "SELECT count(*) FROM sqlite_schema WHERE name = 'schema_migrations'", {},
             {&tables})) {
    return in_use;
  }
  if (tables == 0) return migrations::AnotherInstanceStarting(db.Path());
  int64_t version = 0, dirty = 1;
  if (Error err = db.Row(Context::Background(), "SELECT version, dirty FROM schema_migrations", {}, {&version, &dirty})) {
    return errors::Is(err, adapters::ErrNoRows) ? migrations::AnotherInstanceStarting(db.Path()) : in_use;
  }
  if (dirty != 0) return migrations::AnotherInstanceStarting(db.Path());
  if (version < 0) return in_use;
  if (Error newer = migrations::RefuseNewer(static_cast<uint64_t>(version))) {
    return errors::Wrap(newer, "migrate " + db.Path());
  }
  if (static_cast<uint64_t>(version) != all.value().back().version) return in_use;
  return Error();
}

}  // namespace

// The migrations need the library's write lock. While another running
// instance holds it they would wait for as long as that instance runs, with
// no window to say why; a current schema needs no migration, so the run goes
// on and its start screen tells the user, and an outdated one fails with a
// clear message.
Error MigrateUnlessHeld(adapters::SqliteAdapter& db, adapters::ILoggerAdapter& log) {
  auto [limited, cancel] = Context::Background().WithTimeout(kLockWait);
  Result<adapters::ReleaseFunc> held = db.WriteLock().Lock(limited);
  cancel();
  if (held.ok()) {
    // Kept across the look at the schema and the run, so that another
    // instance cannot take the lock in between, and across the removal of a
    // first run's files, so that none opens them meanwhile.
    Error err = migrations::RunHeld(db, log);
    if (err && !db.Health().Damage()) {
      // Half-migrated, it would refuse every later start as dirty, even
      // once the disk has room again; it holds nothing of the user's yet.
      // Only files this process made go: another copy of the program
      // started at the same moment may have made the library.
      if (std::optional<adapters::NewDatabaseFiles> made = adapters::NewDatabaseFiles::MadeHere(db.Path())) {
        (void)db.Close();
        made->Remove();
      }
    }
    held.value()();
    return err;
  }
  if (!errors::Is(held.error(), context_errors::ErrDeadlineExceeded)) {
    return errors::Wrap(held.error(), "migration ownership");
  }
  HV_RETURN_IF_ERROR(SchemaUsableWhileHeld(db));
  log.Warn("migrations skipped: the library is in use by another running instance", models::LogValue(db.Path()));
  return Error();
}

void ReconcileAccountPublish(Container& container) {
  auto reconcile = container.BuildAccountPublishReconcileUseCase();
  if (!reconcile) return;
  if (Error err = reconcile->Execute(container.Lifetime())) {
    if (auto log = container.BuildLogger()) log->Error("account: publish reconcile", models::LogValue(err.Message()));
  }
}

BuildStamp CurrentBuildStamp() {
  return BuildStamp{std::string(core::Version), core::RunBuild(), core::RunCommit(), ToolchainVersion()};
}

StartupServices DefaultStartupServices() { return DefaultStartupServices(DefaultContainerSettings()); }

StartupServices DefaultStartupServices(ContainerSettings settings) {
  auto shared = std::make_shared<Shared>();
  StartupServices s;
  s.NewContainer = [shared, settings](const Context& ctx,
                                      const std::string& db_path) -> std::unique_ptr<IStartupContainer> {
    return std::make_unique<StartupContainer>(shared, ctx, db_path, settings);
  };
  s.MakePrivate = [shared](const std::string& db_path, bool data_folder) {
    // The logs folder and the folder above it are the program's own; a -db
    // path's folder is the user's choice and keeps its permissions.
    std::vector<std::string> folders, files;
    if (const std::filesystem::path log = adapters::LogFilePath(); !log.empty()) {
      folders.push_back(log.parent_path().parent_path().string());
      folders.push_back(log.parent_path().string());
      files.push_back(log.string());
    }
    if (data_folder) folders.push_back(std::filesystem::path(db_path).parent_path().string());
    std::vector<Tightened> changed = TightenPrivate(folders, db_path, files);
    // The thumbnails folder is the program's own beside a -db path too.
    const std::string thumbnails = db_path == ":memory:" ? "" : ThumbnailsDirOf(db_path);
    TightenedTree tree = thumbnails.empty() ? TightenedTree{} : TightenTree(thumbnails);
    changed.insert(changed.end(), tree.Folders.begin(), tree.Folders.end());
    if (!shared->log) return;
    for (const Tightened& t : changed) {
      char from[8], to[8];
      std::snprintf(from, sizeof from, "%04o", t.From);
      std::snprintf(to, sizeof to, "%04o", t.To);
      shared->log->Info("tightened permissions", models::LogValue(models::LogFields{
                                                     {"path", models::LogValue(t.Path)},
                                                     {"from", models::LogValue(std::string(from))},
                                                     {"to", models::LogValue(std::string(to))}}));
    }
    if (tree.Files > 0) {
      shared->log->Info("tightened permissions of thumbnails",
                        models::LogValue(models::LogFields{{"folder", models::LogValue(thumbnails)},
                                                           {"files", models::LogValue(tree.Files)}}));
    }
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
    return MigrateUnlessHeld(startup->Adapter(), startup->Log());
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
    ReconcileAccountPublish(container);
    // A keyring call still waiting for an unlock prompt must not hold up the
    // joins of the shutdown.
    LibraryUnlockers unlockers;
    unlockers.unlock = container.BuildLibraryAccessUnlockUseCase();
    unlockers.recover = container.BuildLibraryAccessRecoverUseCase();
    unlockers.password_recover = container.BuildAccountPasswordRecoverUseCase();
    unlockers.password_check = container.BuildPasswordStrengthCheckUseCase();
    unlockers.account_read = container.BuildAccountReadUseCase();
    unlockers.log = container.BuildLogger();
    return RunWindow(options, read, NewBuildDeps(container), {}, [&container] { container.EndLifetime(); },
                     std::move(unlockers));
  };
  return s;
}

}  // namespace hollvane::app
