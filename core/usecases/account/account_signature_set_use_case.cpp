/*
 * Stores only an accepted text and returns the normalized string it wrote, so the caller sees what
 * was kept; a rejected text or a failed write returns an error instead.
 */
#include "core/usecases/account/account_signature_set_use_case.h"

#include "core/data/consts/errors.h"
#include "core/data/models/account.h"
#include "core/usecases/account/account_read_use_case.h"

namespace hollvane::usecases {

Result<std::string> AccountSignatureSetUseCase::Execute(const Context& ctx, std::string_view text) {
  auto [normalized, acceptable] = models::NormalizeSignature(text);
  if (!acceptable) return consts::ErrSignatureInvalid;
  HV_RETURN_IF_ERROR(state_->Set(ctx, kAccountSignatureKey, normalized));
  return normalized;
}

}  // namespace hollvane::usecases
