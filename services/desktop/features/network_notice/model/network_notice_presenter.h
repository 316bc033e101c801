// The network notice's presenter: the one sentence the banner shows for the
// stored client state (a required update, an announced deadline, or
// nothing) and when to look again. Stateless; any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/account/client_policy_use_cases.h"

namespace hollvane::features::network_notice {

struct NoticeText {
  std::string Text;                   // translated; empty for no banner
  std::chrono::nanoseconds Recheck{0};  // read again after this; 0 for only on a change
};

class NetworkNoticePresenter {
 public:
  explicit NetworkNoticePresenter(std::shared_ptr<usecases::IClientStateReadUseCase> state)
      : state_(std::move(state)) {}

  // "network_update_required"; "network_update_deadline" with the local
  // date of the announced threshold; or no text. The state read's error.
  Result<NoticeText> Text(const Context& ctx);
  // Registers `listener` for every change of the client state, for the
  // rest of the process.
  void OnChange(std::function<void()> listener) { state_->OnChange(std::move(listener)); }

 private:
  const std::shared_ptr<usecases::IClientStateReadUseCase> state_;  // constant after construction
};

}  // namespace hollvane::features::network_notice
