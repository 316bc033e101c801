// FaultFsAdapter: an IFsAdapter that passes every call to a real adapter and
// fails or stops it at one chosen point, to prove what the disk looks like
// when a multi-step operation is cut short.
//
// Points are met in order and counted from 0: every call of the interface
// that touches the disk (all but IsInside and Child) is two points, "<Method>" before it reaches the real adapter and
// "<Method>:done" after it returned, and the real adapter adds the step
// points of its multi-step operations in between (fs_steps.h). Run an
// operation once to learn its points (Points()), then once per point with
// FailAt(i, ...) on a fresh wrapper.
//
// At the chosen point:
// - kFail: that point gives ErrInjectedFault; everything after runs normally,
//   as when one system call fails and the program carries on.
// - kStop: that point and every later one give ErrStopped, as when the
//   process dies there: nothing after it reaches the disk. Recovery is then
//   tested with a new adapter, as the next run of the program would.
// A failure "before" a call means it never reached the disk; "after" means
// it did, and the caller only saw the error. Calls that answer with a flag
// or an optional answer false / nothing instead.
//
// Thread-safe; the points of concurrent calls interleave.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/fs/fs_steps.h"

namespace hollvane::testing {

extern const Error ErrInjectedFault;  // "injected fault"
extern const Error ErrStopped;        // "stopped by fault injection"

class FaultFsAdapter final : public adapters::IFsAdapter {
 public:
  enum class Mode { kFail, kStop };
  using Factory = std::function<std::shared_ptr<adapters::IFsAdapter>(adapters::StepHook)>;

  // `make` builds the real adapter around the hook it is given, usually
  // adapters::NewFsAdapterWithSteps.
  explicit FaultFsAdapter(const Factory& make);

  // Arms a fault at the point with this index (none armed: nothing fails).
  void FailAt(size_t index, Mode mode);
  // The points met so far, in order.
  std::vector<std::string> Points() const;
  // Whether the armed fault has been met.
  bool Fired() const;

  std::optional<std::string> Normalize(const std::string& path) override;
  Result<std::string> CanonicalFile(const std::string& path) override;
  bool IsInside(const std::string& parent, const std::string& child) override;
  std::string Child(const std::string& base, const std::vector<std::string>& elements) override;
  bool Exists(const std::string& path) override;
  bool IsFile(const std::string& path) override;
  std::optional<int64_t> Size(const std::string& path) override;
  std::optional<Time> ModifiedAt(const std::string& path) override;
  std::vector<models::FileFacts> FactsOf(std::span<const std::string_view> paths) override;
  std::optional<adapters::DirectoryIdentity> Identity(const std::string& path) override;
  std::optional<int64_t> FreeSpace(const std::string& path) override;
  std::optional<std::vector<uint8_t>> ReadBytes(const std::string& path) override;
  std::optional<std::string> ReadText(const std::string& path) override;
  Error WriteBytes(const std::string& path, std::span<const uint8_t> bytes) override;
  Error WriteText(const std::string& path, std::string_view text) override;
  Error MakeDir(const std::string& path) override;
  bool Writable(const std::string& folder, const std::string& pattern) override;
  Result<int> RemoveLeftoverTemps(const std::string& folder, const std::string& name_suffix,
                                  Time older_than) override;
  Result<adapters::WalkResult> IterFiles(const std::string& root, const std::vector<std::string>& extensions,
                                         const adapters::SkipFunc& on_skip) override;
  adapters::WalkResult IterDirs(const std::string& root, int depth, const std::vector<std::string>& skip_names,
                                const adapters::SkipFunc& on_skip) override;
  std::optional<models::FileHash> FileHash(const std::string& path) override;
  Result<adapters::FileRead> ReadFile(const std::string& path, const adapters::FileLook& look) override;
  Result<std::unique_ptr<adapters::ByteSource>> OpenRead(const std::string& path) override;
  Result<adapters::FileRead> ReadFileIn(const std::string& root, const std::string& rel,
                                        const adapters::FileLook& look) override;
  Result<std::unique_ptr<adapters::ByteSource>> OpenReadIn(const std::string& root, const std::string& rel) override;
  Result<adapters::OpenedFile> OpenFileIn(const std::string& root, const std::string& rel) override;
  Result<std::optional<models::FileHash>> FileHashIn(const Context& ctx, const std::string& root,
                                                     const std::string& rel) override;
  Result<adapters::FileLock> LockFile(const Context& ctx, const std::string& path) override;
  Result<adapters::RecheckFunc> CheckLockTarget(const std::string& path) override;
  Result<std::function<void()>> LockDir(const std::string& path) override;
  Error WriteNew(const Context& ctx, const std::string& root, const std::string& rel,
                 const adapters::DirectoryIdentity& expected, const adapters::WriterFunc& writer,
                 std::optional<Time> modified_at) override;
  Result<int> RemoveRestoreLeftovers(const std::string& root, const std::string& folder) override;
  Result<adapters::DeletionSnapshot> InspectDeletion(
      const std::string& album, const std::string& rel, bool folder,
      const std::optional<adapters::DirectoryIdentity>& expected) override;
  adapters::DeletionOutcome Delete(const adapters::DeletionSnapshot& snapshot,
                                   const std::vector<std::string>& rels) override;
  Result<models::MoveSnapshot> PrepareMove(const Context& ctx, const std::string& root, const std::string& source,
                                           const std::string& destination, bool folder) override;
  adapters::MoveCheck CheckMove(const Context& ctx, const models::MoveSnapshot& snapshot) override;
  adapters::MoveOutcome Move(const Context& ctx, const models::MoveSnapshot& snapshot) override;

 private:
  // Records the point and answers with the fault it must give, if any.
  Error Hit(std::string_view point);
  // Runs `call` between the points "<name>" and "<name>:done"; `failed`
  // turns an error of either point into the call's answer.
  template <class T, class Call, class Failed>
  T Around(std::string_view name, Call call, Failed failed);

  std::shared_ptr<adapters::IFsAdapter> inner_;
  mutable std::mutex mu_;
  std::vector<std::string> points_;  // guarded by mu_
  std::optional<size_t> fault_at_;   // guarded by mu_
  Mode mode_ = Mode::kFail;          // guarded by mu_
  bool fired_ = false;               // guarded by mu_
  bool stopped_ = false;             // guarded by mu_
};

}  // namespace hollvane::testing
