// The container's self-update and diagnostics slots.
#include <cstdlib>

#include "core/build_stamp.h"
#include "core/data/adapters/http/curl_http_client.h"
#include "core/data/repositories/diagnostic_event_repository.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/release_trust.h"

namespace hollvane::app {
namespace {

// Fills the container's slots for self-update and diagnostics with factories that run when a
// service is first asked for. The factories fetch what they need through the container's other
// Build calls, so a check, a download and an install share the same adapters, and a missing
// repository makes the use case that needs it null. The diagnostics factory also hooks itself into
// the logger's capture slot. CloseDiagnostics undoes that part at exit and must run while the
// database is still open.
constexpr const char* kUpdatesFolder = "updates";

// A version that does not parse is a development build's: updates stay off.
models::AppVersion UpdatesVersion(const ContainerSettings& settings) {
  // Reads the version from the settings, so a test can set one; "1.0.0" parses, while text that
  // does not parse gives the default AppVersion instead of an error.
  Result<models::AppVersion> v = models::ParseAppVersion(settings.app_version);
  return v.ok() ? *v : models::AppVersion{};
}

}  // namespace

// Takes the version stamped into the build, with the same fallback as UpdatesVersion; overriding
// settings.app_version does not change this result.
models::AppVersion RunningAppVersion() {
  Result<models::AppVersion> v = models::ParseAppVersion(core::Version);
  return v.ok() ? *v : models::AppVersion{};
}

// The factories capture this and read settings_ and db_path_ when they run, not here, so the
// container must stay at its address for as long as a slot can still build. The order of the
// assignments does not matter.
void Container::MakeUpdateSlots() {
  releases_ = lib::NewSingleton<std::shared_ptr<adapters::IReleaseManifestAdapter>>(
      [this]() -> std::shared_ptr<adapters::IReleaseManifestAdapter> {
        return std::make_shared<adapters::ReleaseManifestAdapter>(
            settings_.release_base_url, adapters::NewCurlHttpClient(adapters::http_settings::ReleaseManifest()));
      });
  downloads_ = lib::NewSingleton<std::shared_ptr<adapters::IUpdateDownloadAdapter>>(
      [this]() -> std::shared_ptr<adapters::IUpdateDownloadAdapter> {
        return adapters::NewUpdateDownloadAdapter(BuildFsAdapter());
      });
  installer_ = lib::NewSingleton<std::shared_ptr<adapters::IUpdateInstallerAdapter>>(
      [this]() -> std::shared_ptr<adapters::IUpdateInstallerAdapter> {
        // Read when the installer is first built, so a later change of the variable is not seen by
        // this container. getenv gives null for an unset variable, which must become an empty
        // string before it is passed on.
        const char* image = std::getenv("APPIMAGE");
        return std::make_shared<adapters::LinuxInstallerAdapter>(image != nullptr ? image : "", BuildFsAdapter(),
                                                                 adapters::StartDetached);
      });
  update_check_ = lib::NewSingleton<std::shared_ptr<usecases::IAppUpdateCheckUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAppUpdateCheckUseCase> {
        auto state = BuildAppStateRepository();
        // No app state repository means no update check, and the download factory below passes
        // that null on to its own caller.
        if (!state) return nullptr;
        usecases::AppUpdateCheckDeps d;
        d.releases = BuildReleaseManifestAdapter();
        d.state = state;
        d.clock = BuildTimeAdapter();
        d.log = BuildLogger();
        d.version = UpdatesVersion(settings_);
        d.platform = usecases::BuildReleasePlatform();
        auto signature = ReleaseSignature(settings_.release_signature_context, settings_.release_public_keys);
        if (signature.ok()) {
          d.signature = *signature;
        } else {
          // A bad built-in key turns checks off for the run; the program
          // itself goes on.
          d.log->Error("release signing keys", {{"err", signature.error()}});
          // The use case is still built, so the download slot keeps a non-null check to work with;
          // with an empty platform its Execute returns a zero delay and no error.
          d.platform.clear();
        }
        return std::make_shared<usecases::AppUpdateCheckUseCase>(std::move(d));
      });
  update_download_ = lib::NewSingleton<std::shared_ptr<usecases::IAppUpdateDownloadUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAppUpdateDownloadUseCase> {
        auto check = BuildAppUpdateCheckUseCase();
        auto updates = BuildAppUpdateRepository();
        if (!check || !updates) return nullptr;
        return std::make_shared<usecases::AppUpdateDownloadUseCase>(usecases::AppUpdateDownloadDeps{
            check, BuildUpdateDownloadAdapter(), BuildUpdateInstallerAdapter(), updates, BuildLogger(),
            settings_.release_base_url, BesideDatabase(db_path_, kUpdatesFolder)});
      });
  update_install_ = lib::NewSingleton<std::shared_ptr<usecases::IAppUpdateInstallUseCase>>(
      [this]() -> std::shared_ptr<usecases::IAppUpdateInstallUseCase> {
        auto updates = BuildAppUpdateRepository();
        if (!updates) return nullptr;
        return std::make_shared<usecases::AppUpdateInstallUseCase>(usecases::AppUpdateInstallDeps{
            BuildAppUpdateCheckUseCase(), BuildUpdateDownloadAdapter(), BuildUpdateInstallerAdapter(), updates, BuildLogger(),
                                                        UpdatesVersion(settings_)});
      });
  diagnostic_consent_ = lib::NewSingleton<std::shared_ptr<usecases::DiagnosticConsentUseCase>>(
      [this]() -> std::shared_ptr<usecases::DiagnosticConsentUseCase> {
        auto state = BuildAppStateRepository();
        auto db = BuildDB();
        if (!state || !db) return nullptr;
        usecases::DiagnosticConsentDeps d;
        d.state = state;
        d.events = std::make_shared<repositories::DiagnosticEventRepository>(db);
        d.factory = std::make_shared<adapters::GatewayDiagnosticSenderFactoryAdapter>(
            settings_.account_service_url + "/diagnostics",
            adapters::NewCurlHttpClient(adapters::http_settings::Diagnostics()));
        d.clock = BuildTimeAdapter();
        // Carries the version text from the settings unparsed, so a development build is reported
        // under its own text and not as the default AppVersion.
        d.metadata = models::DiagnosticMetadata{"desktop", "production", "desktop", settings_.app_version,
                                                core::RunBuild(), core::RunCommit(), "", ""};
        auto consent = std::make_shared<usecases::DiagnosticConsentUseCase>(std::move(d));
        // Load comes before Publish, so the first captured record meets a use case that has
        // already loaded.
        consent->Load(ctx_);
        // Set only past the null check above, which lets CloseDiagnostics use the instance without
        // testing it.
        diagnostics_built_ = true;
        if (settings_.diagnostic_capture) {
          // The capture slot is shared with the logger and may outlive this container. A
          // shared_ptr in the callback would keep the use case alive with it; through the weak
          // one, a record that arrives later is dropped without an error.
          std::weak_ptr<usecases::DiagnosticConsentUseCase> weak = consent;
          settings_.diagnostic_capture->Publish([weak](const Context& ctx, const models::LogRecord& r) -> Error {
            if (auto c = weak.lock()) return c->Execute(ctx, r);
            return Error();
          });
        }
        return consent;
      });
}

// The built flag is tested first, so a call made before anything is built does not mark
// diagnostics as closed, and a later call can still close them. The exchange lets a single caller
// through, even when two threads arrive together.
void Container::CloseDiagnostics() {
  // Never built here at exit: the database may be closed already.
  if (!diagnostics_built_ || diagnostics_closed_.exchange(true)) return;
  auto consent = diagnostic_consent_->GetInstance();
  consent->Close();
  // The count is taken after Close, and nothing is logged when it is zero.
  if (uint64_t lost = consent->Lost()) BuildLogger()->Info("diagnostics lost", {{"count", lost}});
}

}  // namespace hollvane::app
