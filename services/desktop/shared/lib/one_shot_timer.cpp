#include "services/desktop/shared/lib/one_shot_timer.h"

#include "core/lib/context.h"
#include "services/desktop/shared/lib/background.h"

namespace hollvane::lib {

OneShotTimer BackgroundTimer() {
  return [](std::chrono::nanoseconds delay, std::function<void()> fire) -> TimerCancel {
    auto [ctx, cancel] = Context::Background().WithCancel();
    StartInBackground([ctx = ctx, delay, fire = std::move(fire)] {
      // A cancelled timer ends its wait early and fires nothing.
      if (!ctx.SleepFor(std::chrono::duration_cast<Context::Clock::duration>(delay))) fire();
    });
    return cancel;
  };
}

}  // namespace hollvane::lib
