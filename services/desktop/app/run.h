// The program's start-up and shutdown driver.
//
// Run parses the command line, answers -version and -environment at once,
// resolves the database path (creating the default folder), and then drives
// the long-lived services through the small interfaces below, in a fixed
// order: container, logger, database, migrations, translations, the
// "Starting" record, the window, and at the end the update install, the
// database close and the closings of the services it obtained, last
// obtained first. Every service is optional in StartupServices: a missing
// one is skipped, so the driver runs before all of them exist.
//
// Run and everything it calls here run on the main thread.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/context.h"
#include "core/lib/error.h"

namespace hollvane::app {

// The build stamp as the -version line and the "Starting" record show it.
struct BuildStamp {
  std::string Version;    // X.Y.Z; 0.0.0 for a development build
  std::string Build;      // the build label
  std::string Commit;     // the commit stamp, possibly empty
  std::string Toolchain;  // the compiler that built the executable
};

// The compiler of this executable as one word, such as "gcc12.2.0".
std::string ToolchainVersion();

// What the start-up hands the main window.
struct Options {
  bool ScanAndExit = false;
  std::ostream* Err = nullptr;  // standard error, for what a -scan-and-exit run tells
  // The damage found in the library database so far (a DatabaseDamageError),
  // or none; may be called from any thread. Empty: nothing is checked.
  std::function<Error()> LibraryDamage{};
  // Waits until the check of the library database lets writes go ahead, or
  // ctx ends (its error); then the damage or none. Empty: nothing to wait for.
  std::function<Error(const Context&)> AwaitLibraryChecked{};
  // The same for the end of the whole check (indexes compared with their
  // tables), which a -scan-and-exit run waits for before it ends.
  std::function<Error(const Context&)> AwaitLibraryVerified{};
  // Whether writes still wait for the check. Empty: they never do.
  std::function<bool()> LibraryChecking{};
};

// The database as the driver sees it: it closes it at the end, and asks
// whether it was found damaged.
class IStartupDatabase {
 public:
  virtual ~IStartupDatabase() = default;
  [[nodiscard]] virtual Error Close() = 0;
  // The damage found so far (by the check at start or by a statement), or none.
  [[nodiscard]] virtual Error Damage() const { return Error(); }
  // Waits for the check's verdict on writes (or ctx's end): the damage or none.
  [[nodiscard]] virtual Error AwaitChecked(const Context& ctx) { return ctx.Err() ? ctx.Err() : Damage(); }
  // Waits for the whole check's verdict (or ctx's end): the damage or none.
  [[nodiscard]] virtual Error AwaitVerified(const Context& ctx) { return AwaitChecked(ctx); }
  // Whether writes still wait for the check.
  virtual bool Checking() const { return false; }
};

// The update installer: Prepare decides and Install replaces the image
// while the database is still open; Restart starts the image again (when
// asked) after the database has closed.
class IStartupUpdateInstall {
 public:
  virtual ~IStartupUpdateInstall() = default;
  virtual bool Prepare(const Context& ctx) = 0;
  [[nodiscard]] virtual Error Install(const Context& ctx) = 0;
  [[nodiscard]] virtual Error Restart(const Context& ctx) = 0;
};

// A service whose background work must end before the process does.
class IStartupClosable {
 public:
  virtual ~IStartupClosable() = default;
  virtual void Close() = 0;
};

// The dependency container as the driver uses it. Each Build call gives the
// one instance of the process, or null when it cannot be built.
class IStartupContainer {
 public:
  virtual ~IStartupContainer() = default;
  virtual void BuildLogger() = 0;
  virtual std::shared_ptr<IStartupDatabase> BuildDB() = 0;
  virtual std::shared_ptr<IStartupUpdateInstall> BuildAppUpdateInstallUseCase() = 0;
  virtual std::shared_ptr<IStartupClosable> BuildLibraryAccessReadUseCase() = 0;
  virtual std::shared_ptr<IStartupClosable> BuildAccountOperationUseCase() = 0;
  virtual void CloseDiagnostics() = 0;
};

struct StartupServices {
  // Creates the container over the database path.
  std::function<std::unique_ptr<IStartupContainer>(const Context& ctx, const std::string& db_path)> NewContainer;
  // Narrows the permissions of the library's folders and of the database at
  // `db_path` (with its companions) to its user, logging what it changed;
  // `data_folder` is set when the folder is the program's own default one.
  // Called once the database opened and migrated.
  std::function<void(const std::string& db_path, bool data_folder)> MakePrivate;
  // Refuses, before the database is opened, a file that the migrations would
  // refuse, so that a refused file is left exactly as it was.
  std::function<Error(const std::string& db_path)> CheckDatabase;
  // Applies the schema migrations.
  std::function<Error(IStartupDatabase& db)> Migrate;
  // Loads the embedded translation tables into the text look-up.
  std::function<Error()> LoadTranslations;
  // Logs at info level (message, attribute pairs) and at error level
  // (message, error text). Without them records go to standard error.
  std::function<void(std::string_view message, const std::vector<std::pair<std::string, std::string>>& attrs)> LogInfo;
  std::function<void(std::string_view message, std::string_view err)> LogError;
  // Runs the main window until its event loop and its background work end.
  // The window shows its own failures on screen; only a window that cannot
  // be opened at all (no display) fails, or a -scan-and-exit run that did
  // not end clean, and that failure ends the run once the shutdown steps
  // have run.
  std::function<Error(const Options& options)> RunWindow;
};

struct RunIO {
  std::string program = "hollvane";  // for the usage text
  std::vector<std::string> args;      // after the program name
  std::ostream* out = nullptr;        // standard output
  std::ostream* err = nullptr;        // standard error
};

// A run that ends with a status of its own: 0 after the usage text was asked
// for, 2 after a bad option. The text has been printed already.
struct ExitStatusError {
  int Status = 0;
  std::string Message() const { return "exit status " + std::to_string(Status); }
};

// The start-up and shutdown; a failure is the run's failure.
Error Run(const RunIO& io, const BuildStamp& stamp, const StartupServices& services);

// Run, then the process status: 0, the status of an ExitStatusError, or 1
// with the failure's text and a line break on standard error.
int Main(const RunIO& io, const BuildStamp& stamp, const StartupServices& services);

// "-version": version, build, commit and toolchain, single spaces, a line break.
std::string VersionLine(const BuildStamp& stamp);
// "-environment": one JSON line with sorted keys. Never fails: text that is
// not valid UTF-8 is shown with replacement characters.
std::string EnvironmentJSON(std::string_view api_base_url, std::string_view db_path,
                            std::string_view keyring_service);

}  // namespace hollvane::app
