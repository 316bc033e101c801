#include "services/desktop/app/run.h"

#include <nlohmann/json.hpp>
#include <ostream>

#include "core/data/adapters/db/db_adapter.h"
#include "hollvane/build_config.h"
#include "services/desktop/app/command_line.h"
#include "services/desktop/app/db_path.h"
#include "services/desktop/app/quit_signals.h"

namespace hollvane::app {
namespace {

// End-of-run closings, run last arranged first whatever way Run leaves.
class Closings {
 public:
  Closings() = default;
  Closings(const Closings&) = delete;
  Closings& operator=(const Closings&) = delete;
  ~Closings() {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
  }
  void Arrange(std::function<void()> step) { steps_.push_back(std::move(step)); }

 private:
  std::vector<std::function<void()>> steps_;
};

void LogError(const RunIO& io, const StartupServices& services, std::string_view message, const Error& err) {
  if (services.LogError) {
    services.LogError(message, err.Message());
  } else {
    *io.err << message << ": " << err.Message() << "\n";
  }
}

Error WriteOut(std::ostream& out, const std::string& text, std::string_view what) {
  out << text;
  out.flush();
  if (!out) return errors::New("write " + std::string(what) + ": standard output is not writable");
  return Error();
}

// Step 13 onwards: the window, then the update, the diagnostics and the
// database.
Error RunAndShutDown(const RunIO& io, const StartupServices& services, const Options& options,
                     const std::shared_ptr<IStartupDatabase>& db, const std::shared_ptr<IStartupUpdateInstall>& install,
                     IStartupContainer* container) {
  Error window_err;
  if (services.RunWindow) window_err = services.RunWindow(options);
  // Decided and installed while the database is still open, so that an
  // install failure is kept for diagnostics; the answer itself is not needed.
  if (install) {
    (void)install->Prepare(Context::Background());
    if (Error err = install->Install(Context::Background())) LogError(io, services, "update: install", err);
  }
  // The outbox's last events are written to the database, which must still
  // be open; closing again at the end of the run does nothing.
  if (container) container->CloseDiagnostics();
  if (db) {
    if (Error err = db->Close()) LogError(io, services, "close the database", err);
  }
  // A started image must find the database free.
  if (install) {
    if (Error err = install->Restart(Context::Background())) LogError(io, services, "update: restart", err);
  }
  return window_err;
}

}  // namespace

std::string ToolchainVersion() {
#if defined(__clang__)
  return "clang" + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
         std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
  return "gcc" + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
         std::to_string(__GNUC_PATCHLEVEL__);
#else
  return "";
#endif
}

std::string VersionLine(const BuildStamp& stamp) {
  return stamp.Version + " " + stamp.Build + " " + stamp.Commit + " " + stamp.Toolchain + "\n";
}

std::string EnvironmentJSON(std::string_view api_base_url, std::string_view db_path,
                            std::string_view keyring_service) {
  nlohmann::json doc = {
      {"api", api_base_url},
      {"auth_origin", api_base_url},
      {"database", db_path},
      {"keyring_service", keyring_service},
      {"mode", "release"},
  };
  // std::map members come out in sorted key order.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Error Run(const RunIO& io, const BuildStamp& stamp, const StartupServices& services) {
  ParsedCommandLine parsed = ParseCommandLine(io.args);
  if (parsed.outcome == ParsedCommandLine::Outcome::kHelp) {
    *io.err << UsageText(io.program);
    return errors::Make(ExitStatusError{0});
  }
  if (parsed.outcome == ParsedCommandLine::Outcome::kBadUsage) {
    *io.err << parsed.error << "\n" << UsageText(io.program);
    return errors::Make(ExitStatusError{2});
  }
  const CommandLine& cl = parsed.options;
  if (cl.Version) return WriteOut(*io.out, VersionLine(stamp), "version");

  bool default_path = cl.DB.empty();
  std::string db_path = cl.DB;
  if (default_path) {
    Result<std::string> p = DefaultDBPath();
    if (!p.ok()) return p.error();
    db_path = p.value();
  }
  if (cl.Environment) {
    return WriteOut(*io.out, EnvironmentJSON(build_config::kAccountServiceBaseURL, db_path, build_config::kKeyringService), "environment");
  }
  // A -db path is the user's choice: its folder is never created for them.
  if (default_path) HV_RETURN_IF_ERROR(CreateDBFolder(db_path));

  std::unique_ptr<IStartupContainer> container;  // outlives the closings that use it
  Closings closings;
  if (services.NewContainer) container = services.NewContainer(Context::Background(), db_path);
  if (container) closings.Arrange([&container] { container->CloseDiagnostics(); });

  std::shared_ptr<IStartupDatabase> db;
  if (container) {
    container->BuildLogger();
    if (services.CheckDatabase) HV_RETURN_IF_ERROR(services.CheckDatabase(db_path));
    db = container->BuildDB();
    if (!db) {
      const std::string reason = NoDatabaseReason(db_path);
      return errors::New("no database at " + db_path + (reason.empty() ? "" : ": " + reason));
    }
    if (services.Migrate) {
      // A damaged database is shown in the window (and ends a
      // -scan-and-exit run with its text): the user needs to be told there,
      // not only on a terminal.
      if (Error err = services.Migrate(*db); err && !db->Damage()) return err;
    }
    // Only a library that opened: a refused or damaged one is left exactly
    // as it was, its files' modes included.
    if (services.MakePrivate && !db->Damage()) services.MakePrivate(db_path, default_path);
  }
  if (services.LoadTranslations) HV_RETURN_IF_ERROR(services.LoadTranslations());
  if (services.LogInfo) {
    services.LogInfo("Starting", {{"version", stamp.Version}, {"build", stamp.Build}, {"mode", "release"}});
    SetQuitSignalLog([log = services.LogInfo](const std::string& line) { log(line, {}); });
    closings.Arrange([] { SetQuitSignalLog(nullptr); });
  }

  std::shared_ptr<IStartupUpdateInstall> install;
  if (container) {
    install = container->BuildAppUpdateInstallUseCase();
    if (auto read = container->BuildLibraryAccessReadUseCase()) closings.Arrange([read] { read->Close(); });
    if (auto op = container->BuildAccountOperationUseCase()) closings.Arrange([op] { op->Close(); });
  }
  Options options;
  options.ScanAndExit = cl.ScanAndExit;
  options.Err = io.err;
  if (db) {
    options.LibraryDamage = [db] { return db->Damage(); };
    options.AwaitLibraryChecked = [db](const Context& ctx) { return db->AwaitChecked(ctx); };
    options.AwaitLibraryVerified = [db](const Context& ctx) { return db->AwaitVerified(ctx); };
    options.LibraryChecking = [db] { return db->Checking(); };
  }
  Error err = RunAndShutDown(io, services, options, db, install, container.get());
  // A run over a damaged library fails, with the damage's own text, however
  // its window ended; a window that could not open at all says less.
  if (db && !adapters::IsDamage(err)) {
    if (Error damage = db->Damage()) err = damage;
  }
  return err;
}

int Main(const RunIO& io, const BuildStamp& stamp, const StartupServices& services) {
  Error err = Run(io, stamp, services);
  if (!err) return 0;
  if (const auto* exit = errors::As<ExitStatusError>(err)) return exit->Status;
  *io.err << err.Message() << "\n";
  io.err->flush();
  return 1;
}

}  // namespace hollvane::app
