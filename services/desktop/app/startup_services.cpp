#include "services/desktop/app/startup_services.h"

#include "core/build_stamp.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "services/desktop/app/migrations/runner.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"

namespace hollvane::app {
namespace {

// What the start-up pieces share: the logger exists once the container has
// built it, and the log calls before that go to standard error (Run's own
// fallback is used only when no log function is set at all).
struct Shared {
  // No diagnostics capture exists yet: the slot stays empty and drops records.
  adapters::LogSinkSlot sink;
  std::shared_ptr<adapters::ILoggerAdapter> log;
};

class StartupContainer final : public IStartupContainer {
 public:
  StartupContainer(std::shared_ptr<Shared> shared, std::string db_path)
      : shared_(std::move(shared)), db_path_(std::move(db_path)), fs_(adapters::NewFsAdapter()) {}

  void BuildLogger() override {
    if (!shared_->log) shared_->log = adapters::NewConfiguredLoggerAdapter(true, false, shared_->sink.Sink());
  }

  std::shared_ptr<IStartupDatabase> BuildDB() override {
    if (db_) return db_;
    BuildLogger();
    auto adapter = adapters::NewSqliteAdapter(Context::Background(), db_path_, shared_->log, fs_);
    if (!adapter) return nullptr;
    db_ = std::make_shared<StartupDatabase>(std::move(adapter), shared_->log);
    return db_;
  }

  std::shared_ptr<IStartupUpdateInstall> BuildAppUpdateInstallUseCase() override { return nullptr; }
  std::shared_ptr<IStartupClosable> BuildLibraryAccessReadUseCase() override { return nullptr; }
  std::shared_ptr<IStartupClosable> BuildAccountOperationUseCase() override { return nullptr; }
  void CloseDiagnostics() override {}

 private:
  const std::shared_ptr<Shared> shared_;
  const std::string db_path_;
  const std::shared_ptr<adapters::IFsAdapter> fs_;
  std::shared_ptr<StartupDatabase> db_;
};

}  // namespace

BuildStamp CurrentBuildStamp() {
  return BuildStamp{std::string(core::Version), core::RunBuild(), core::RunCommit(), ToolchainVersion()};
}

StartupServices DefaultStartupServices() {
  auto shared = std::make_shared<Shared>();
  StartupServices s;
  s.NewContainer = [shared](const Context&, const std::string& db_path) -> std::unique_ptr<IStartupContainer> {
    return std::make_unique<StartupContainer>(shared, db_path);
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
    return migrations::Run(startup->Adapter(), startup->Log());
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
  return s;
}

}  // namespace hollvane::app
