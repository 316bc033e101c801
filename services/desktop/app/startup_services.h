// The services that main hands the start-up driver in this build.
#pragma once

#include "services/desktop/app/run.h"

namespace hollvane::app {

// The stamp of this executable.
BuildStamp CurrentBuildStamp();

// The start-up pieces that exist so far; the others stay unset and Run
// skips them.
StartupServices DefaultStartupServices();

}  // namespace hollvane::app
