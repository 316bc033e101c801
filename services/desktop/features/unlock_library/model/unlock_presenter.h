// UnlockPresenter: what the library start screen reaches of the library
// gate: the read, and the two ways to open a protected library.
//
// Thread safety: as the use cases it holds (any thread).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/usecases/library/library_access_read_use_case.h"
#include "core/usecases/library/library_access_unlock_use_case.h"

namespace hollvane::features::unlock_library {

class UnlockPresenter {
 public:
  UnlockPresenter(std::shared_ptr<usecases::ILibraryAccessReadUseCase> read,
                  std::shared_ptr<usecases::ILibraryAccessUnlockUseCase> unlock,
                  std::shared_ptr<usecases::ILibraryAccessRecoverUseCase> recovery)
      : read_(std::move(read)), unlock_(std::move(unlock)), recovery_(std::move(recovery)) {}
  usecases::ILibraryAccessReadUseCase& Read() const { return *read_; }
  const std::shared_ptr<usecases::ILibraryAccessReadUseCase>& ReadPtr() const { return read_; }

  // The password or, with `recovery`, the recovery phrase, for the record of
  // `generation`. Blocks for the key derivation: call it in the background.
  Error Open(const Context& ctx, int64_t generation, std::string_view text, bool recovery) const {
    if (recovery) {
      if (!recovery_) return errors::New("recovery unlock is not available");
      return recovery_->Execute(ctx, generation, text);
    }
    if (!unlock_) return errors::New("password unlock is not available");
    return unlock_->Execute(ctx, generation, text);
  }
  // The positions (from 1) of the phrase's pieces that are not recovery words.
  std::vector<int> UnknownWords(std::string_view phrase) const {
    return recovery_ ? recovery_->UnknownWords(phrase) : std::vector<int>{};
  }

 private:
  const std::shared_ptr<usecases::ILibraryAccessReadUseCase> read_;        // constant after construction
  const std::shared_ptr<usecases::ILibraryAccessUnlockUseCase> unlock_;    // constant after construction
  const std::shared_ptr<usecases::ILibraryAccessRecoverUseCase> recovery_;  // constant after construction
};

}  // namespace hollvane::features::unlock_library
