// A library without protection as the start-up reads it: open as soon as
// it is read, closed again by Lock and Close.
#pragma once

#include <atomic>

#include "core/usecases/library/library_access_read_use_case.h"

namespace hollvane::testing {

class GuestLibraryAccess final : public usecases::ILibraryAccessReadUseCase {
 public:
  Result<models::LibraryAccess> Execute(const Context&) override {
    granted = true;
    return models::LibraryAccess{1, 1, "guest", {}};
  }
  bool Granted() override { return granted; }
  void Cancel() override {}
  void Lock() override { granted = false; }
  void Close() override { granted = false; }
  std::atomic<bool> granted{false};
};

}  // namespace hollvane::testing
