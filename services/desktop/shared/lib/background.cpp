#include "services/desktop/shared/lib/background.h"

#include <thread>

namespace hollvane::lib {

BackgroundStarter RunInBackground = [](std::function<void()> task) {
  std::thread(std::move(task)).detach();
};

}  // namespace hollvane::lib
