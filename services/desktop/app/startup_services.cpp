#include "services/desktop/app/startup_services.h"

#include "services/desktop/shared/ui/i18n/embedded_translations.h"

namespace hollvane::app {

BuildStamp CurrentBuildStamp() {
  // A development stamp until the build writes the release values in.
  return BuildStamp{"0.0.0", "dev", "", ToolchainVersion()};
}

StartupServices DefaultStartupServices() {
  StartupServices s;
  s.LoadTranslations = [] { return ui::LoadEmbeddedTranslations(); };
  return s;
}

}  // namespace hollvane::app
