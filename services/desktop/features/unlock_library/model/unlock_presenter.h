// UnlockPresenter: what the library start screen reaches of the library
// gate. Holds the read use case only: a protected library needs the account
// unlock, which this build does not offer, so the screen refuses it.
//
// Thread safety: as the use case it holds (any thread).
#pragma once

#include <memory>

#include "core/usecases/library_access_read_use_case.h"

namespace hollvane::features::unlock_library {

class UnlockPresenter {
 public:
  explicit UnlockPresenter(std::shared_ptr<usecases::ILibraryAccessReadUseCase> read) : read_(std::move(read)) {}
  usecases::ILibraryAccessReadUseCase& Read() const { return *read_; }
  const std::shared_ptr<usecases::ILibraryAccessReadUseCase>& ReadPtr() const { return read_; }

 private:
  const std::shared_ptr<usecases::ILibraryAccessReadUseCase> read_;  // constant after construction
};

}  // namespace hollvane::features::unlock_library
