// Interrupted moves for the move dialog's tests: fault-injecting disks that
// cut a move short at a chosen point, found by a learning run on a library
// of its own, and a journal whose last step fails. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/fs/fs_steps.h"
#include "core/usecases/library/library_move_use_case.h"
#include "testing/fs_fault_adapter.h"
#include "testing/library_move_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::testing {

inline std::shared_ptr<FaultFsAdapter> NewMoveFaultAdapter() {
  return std::make_shared<FaultFsAdapter>([](adapters::StepHook h) { return adapters::NewFsAdapterWithSteps(h); });
}

inline models::LibraryItem SameItem(MoveLibrary& lib, const models::LibraryItem& item) {
  return item.Kind == models::LibraryItemFolder ? lib.Folder(item.RelPath.str()) : lib.Photo(item.RelPath.str());
}

// The fault points a whole move of `item` into `dest` meets, learnt on a
// fresh library of the same layout.
inline std::vector<std::string> MovePoints(const models::LibraryItem& item, const std::string& dest) {
  auto learn = NewMoveFaultAdapter();
  TempDir tmp;
  MoveLibrary other(tmp.str(), true);
  usecases::LibraryItemMovePrepareUseCase prepare(other.Deps());
  auto planned = prepare.Execute(Context(), SameItem(other, item), other.Destination(dest), other.Revision());
  EXPECT_TRUE(planned.ok());
  if (!planned.ok()) return {};
  EXPECT_FALSE(usecases::LibraryItemMoveUseCase(other.Deps(learn)).Execute(Context(), planned.value()).Err);
  return learn->Points();
}

// A disk on which the process dies at the last check of the move, after the
// rename and the publication: the journal stays, the files are moved.
inline std::shared_ptr<FaultFsAdapter> DiesAfterPublishing(const models::LibraryItem& item, const std::string& dest) {
  const auto points = MovePoints(item, dest);
  size_t last_check = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    if (points[i] == "CheckMove") last_check = i;
  }
  auto fault = NewMoveFaultAdapter();
  fault->FailAt(last_check, FaultFsAdapter::Mode::kStop);
  return fault;
}

// Moves `item` into `dest` on a disk that dies after publishing; returns the
// pending journal's id (empty on failure).
inline std::string LeavePendingMove(MoveLibrary& lib, const models::LibraryItem& item, const std::string& dest) {
  auto fault = DiesAfterPublishing(item, dest);
  usecases::LibraryItemMovePrepareUseCase prepare(lib.Deps());
  auto planned = prepare.Execute(Context(), item, lib.Destination(dest), lib.Revision());
  EXPECT_TRUE(planned.ok());
  if (!planned.ok()) return "";
  auto out = usecases::LibraryItemMoveUseCase(lib.Deps(fault)).Execute(Context(), planned.value());
  EXPECT_TRUE(out.Result.Pending) << out.Err.Message();
  return planned.value().OperationID();
}

// The real journal, except that finishing fails while `fail` is set: a move
// whose files are at the destination and whose database already took the
// new paths stays unfinished.
class FinishFailsMoveRepository final : public repositories::ILibraryMoveRepository {
 public:
  explicit FinishFailsMoveRepository(std::shared_ptr<repositories::ILibraryMoveRepository> real)
      : real_(std::move(real)) {}
  Result<models::LibraryMoveOperation> ByID(const Context& ctx, const std::string& id) override {
    return real_->ByID(ctx, id);
  }
  Error Finish(const Context& ctx, const models::LibraryMoveCompletion& completion) override {
    if (fail) return errors::New("disk I/O error");
    return real_->Finish(ctx, completion);
  }
  Result<std::vector<models::LibraryMoveOperation>> Pending(const Context& ctx) override { return real_->Pending(ctx); }
  Error Prepare(const Context& ctx, const models::LibraryMoveOperation& op) override { return real_->Prepare(ctx, op); }
  Error Publish(const Context& ctx, const models::LibraryMovePublication& p) override { return real_->Publish(ctx, p); }
  Result<models::LibraryMoveState> State(const Context& ctx, int64_t album_id) override {
    return real_->State(ctx, album_id);
  }
  std::atomic<bool> fail{true};

 private:
  std::shared_ptr<repositories::ILibraryMoveRepository> real_;
};

}  // namespace hollvane::testing
