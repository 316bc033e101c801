#include "services/desktop/app/startup_services.h"

#include "core/build_stamp.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"

namespace hollvane::app {

BuildStamp CurrentBuildStamp() {
  return BuildStamp{std::string(core::Version), core::RunBuild(), core::RunCommit(), ToolchainVersion()};
}

StartupServices DefaultStartupServices() {
  StartupServices s;
  s.LoadTranslations = [] { return ui::LoadEmbeddedTranslations(); };
  return s;
}

}  // namespace hollvane::app
