/*
 * Numbers the moments at which a file operation can break, and breaks it at a chosen one. A call
 * that touches the disk goes through Around, which asks Hit before and after the real call; the
 * real adapter asks the same Hit at its own steps, through the hook it got at construction. Hit
 * keeps the list of points and the armed fault under one mutex, and its error is turned into the
 * kind of failure each method can express. FailAt has to come before the operation under test,
 * since an index already passed does not come again.
 */
#include "testing/fs_fault_adapter.h"

namespace hollvane::testing {

using namespace adapters;

const Error ErrInjectedFault = errors::New("injected fault");
const Error ErrStopped = errors::New("stopped by fault injection");

// The hook captures this, so it must not be called once the wrapper is gone. inner_ is initialised
// before mu_ and points_, so make may store the hook but not call it: a point met that early would
// use members that do not exist yet.
FaultFsAdapter::FaultFsAdapter(const Factory& make)
    : inner_(make([this](std::string_view point) { return Hit(point); })) {}

// The index counts points since construction, not since this call: with four points recorded, 0 to
// 3 can no longer match and 4 is the next one. Arming again replaces the earlier fault but resets
// neither fired_ nor stopped_.
void FaultFsAdapter::FailAt(size_t index, Mode mode) {
  std::lock_guard<std::mutex> lock(mu_);
  fault_at_ = index;
  mode_ = mode;
}

// Returns a copy taken under the lock, so the caller's list stays the same while other threads add
// points.
std::vector<std::string> FaultFsAdapter::Points() const {
  std::lock_guard<std::mutex> lock(mu_);
  return points_;
}

// False after a run with an armed fault means that the operation met too few points to reach the
// index.
bool FaultFsAdapter::Fired() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fired_;
}

// With FailAt(2, kFail) the third point gives ErrInjectedFault and the fourth, index 3, passes.
// With kStop the third and all later points give ErrStopped.
Error FaultFsAdapter::Hit(std::string_view point) {
  std::lock_guard<std::mutex> lock(mu_);
  // Taken before the name is added, so the index is also this point's position in Points().
  const size_t index = points_.size();
  // Recorded before the stop check, so points met after a stop still show up in the list.
  points_.emplace_back(point);
  if (stopped_) return ErrStopped;
  if (!fault_at_ || *fault_at_ != index) return Error();
  fired_ = true;
  if (mode_ == Mode::kFail) return ErrInjectedFault;
  // Makes the stop outlast this point: later calls return at the check above, whatever their
  // index.
  stopped_ = true;
  return ErrStopped;
}

// Holds no lock while call runs, and must not: the real adapter's steps come back into Hit, and
// std::mutex cannot be locked twice by one thread. On a fresh wrapper, a call whose real adapter
// reports no steps is index 0 before and index 1 after. failed gets null in the first case and the
// finished answer in the second, so it can release or keep what the call obtained.
template <class T, class Call, class Failed>
T FaultFsAdapter::Around(std::string_view name, Call call, Failed failed) {
  // The cast gives the null a pointer type, because the callbacks that take auto* cannot deduce
  // one from a bare nullptr.
  if (Error err = Hit(name)) return failed(err, static_cast<T*>(nullptr));
  T out = call();
  // The real call has run by now, and what failed returns replaces its answer. out is a local, so
  // failed must not keep the pointer.
  if (Error err = Hit(std::string(name) + ":done")) return failed(err, &out);
  return out;
}

namespace {

// Answers of calls that report failure as a flag, nothing or an error.
auto False = [](const Error&, auto*) { return false; };
// If the real call had already failed by itself, its error gives way to the injected one.
auto AsError = [](const Error& err, auto*) { return err; };

}  // namespace

// A macro, because call must be pasted into the lambda and run only when Around gets to it; a
// plain function argument would be evaluated before the first point. A Type with a bare comma
// between its angle brackets would split into two macro arguments.
#define HV_FAULT_OPTIONAL(Type, name, call) \
  Around<Type>(name, [&] { return call; }, [](const Error&, Type*) -> Type { return std::nullopt; })
// When the second point fails, the finished result is destroyed with whatever it owns, such as the
// source opened by OpenRead. LockFile and LockDir use Around directly because they release
// explicitly.
#define HV_FAULT_RESULT(Type, name, call) \
  Around<Type>(name, [&] { return call; }, [](const Error& err, Type*) -> Type { return err; })

std::optional<std::string> FaultFsAdapter::Normalize(const std::string& path) {
  return HV_FAULT_OPTIONAL(std::optional<std::string>, "Normalize", inner_->Normalize(path));
}
Result<std::string> FaultFsAdapter::CanonicalFile(const std::string& path) {
  return HV_FAULT_RESULT(Result<std::string>, "CanonicalFile", inner_->CanonicalFile(path));
}
// Pure text: no disk, no point.
bool FaultFsAdapter::IsInside(const std::string& parent, const std::string& child) {
  return inner_->IsInside(parent, child);
}
// Records nothing, so building paths between operations does not shift the armed index.
std::string FaultFsAdapter::Child(const std::string& base, const std::vector<std::string>& elements) {
  return inner_->Child(base, elements);
}
// A flag has no room for an error, so a fault reads as a missing path, even when the real call had
// found it.
bool FaultFsAdapter::Exists(const std::string& path) {
  return Around<bool>("Exists", [&] { return inner_->Exists(path); }, False);
}
bool FaultFsAdapter::IsFile(const std::string& path) {
  return Around<bool>("IsFile", [&] { return inner_->IsFile(path); }, False);
}
std::optional<int64_t> FaultFsAdapter::Size(const std::string& path) {
  return HV_FAULT_OPTIONAL(std::optional<int64_t>, "Size", inner_->Size(path));
}
std::optional<Time> FaultFsAdapter::ModifiedAt(const std::string& path) {
  return HV_FAULT_OPTIONAL(std::optional<Time>, "ModifiedAt", inner_->ModifiedAt(path));
}
// A failed point leaves every path unknown.
std::vector<models::FileFacts> FaultFsAdapter::FactsOf(std::span<const std::string_view> paths) {
  // Gives one default entry for each path asked, so pairing paths and facts by position still
  // works: three paths give three entries.
  return Around<std::vector<models::FileFacts>>(
      "FactsOf", [&] { return inner_->FactsOf(paths); },
      [&](const Error&, std::vector<models::FileFacts>*) { return std::vector<models::FileFacts>(paths.size()); });
}
std::optional<DirectoryIdentity> FaultFsAdapter::Identity(const std::string& path) {
  return HV_FAULT_OPTIONAL(std::optional<DirectoryIdentity>, "Identity", inner_->Identity(path));
}
std::optional<int64_t> FaultFsAdapter::FreeSpace(const std::string& path) {
  return HV_FAULT_OPTIONAL(std::optional<int64_t>, "FreeSpace", inner_->FreeSpace(path));
}
std::optional<std::vector<uint8_t>> FaultFsAdapter::ReadBytes(const std::string& path) {
  return HV_FAULT_OPTIONAL(std::optional<std::vector<uint8_t>>, "ReadBytes", inner_->ReadBytes(path));
}
std::optional<std::string> FaultFsAdapter::ReadText(const std::string& path) {
  return HV_FAULT_OPTIONAL(std::optional<std::string>, "ReadText", inner_->ReadText(path));
}
Error FaultFsAdapter::WriteBytes(const std::string& path, std::span<const uint8_t> bytes) {
  return Around<Error>("WriteBytes", [&] { return inner_->WriteBytes(path, bytes); }, AsError);
}
Error FaultFsAdapter::WriteText(const std::string& path, std::string_view text) {
  return Around<Error>("WriteText", [&] { return inner_->WriteText(path, text); }, AsError);
}
Error FaultFsAdapter::MakeDir(const std::string& path) {
  return Around<Error>("MakeDir", [&] { return inner_->MakeDir(path); }, AsError);
}
bool FaultFsAdapter::Writable(const std::string& folder, const std::string& pattern) {
  return Around<bool>("Writable", [&] { return inner_->Writable(folder, pattern); }, False);
}
Result<WalkResult> FaultFsAdapter::IterFiles(const std::string& root, const std::vector<std::string>& extensions,
                                             const SkipFunc& on_skip) {
  return HV_FAULT_RESULT(Result<WalkResult>, "IterFiles", inner_->IterFiles(root, extensions, on_skip));
}
WalkResult FaultFsAdapter::IterDirs(const std::string& root, int depth, const std::vector<std::string>& skip_names,
                                    const SkipFunc& on_skip) {
  // Unreadable parts are left out silently: a failed walk lists nothing.
  return Around<WalkResult>(
      "IterDirs", [&] { return inner_->IterDirs(root, depth, skip_names, on_skip); },
      [](const Error&, WalkResult*) { return WalkResult{}; });
}
std::optional<models::FileHash> FaultFsAdapter::FileHash(const std::string& path) {
  return HV_FAULT_OPTIONAL(std::optional<models::FileHash>, "FileHash", inner_->FileHash(path));
}
Result<FileRead> FaultFsAdapter::ReadFile(const std::string& path, const adapters::FileLook& look) {
  return HV_FAULT_RESULT(Result<FileRead>, "ReadFile", inner_->ReadFile(path, look));
}
Result<std::unique_ptr<ByteSource>> FaultFsAdapter::OpenRead(const std::string& path) {
  return HV_FAULT_RESULT(Result<std::unique_ptr<ByteSource>>, "OpenRead", inner_->OpenRead(path));
}
Result<FileRead> FaultFsAdapter::ReadFileIn(const std::string& root, const std::string& rel,
                                            const adapters::FileLook& look) {
  return HV_FAULT_RESULT(Result<FileRead>, "ReadFileIn", inner_->ReadFileIn(root, rel, look));
}
Result<std::unique_ptr<ByteSource>> FaultFsAdapter::OpenReadIn(const std::string& root, const std::string& rel) {
  return HV_FAULT_RESULT(Result<std::unique_ptr<ByteSource>>, "OpenReadIn", inner_->OpenReadIn(root, rel));
}
Result<adapters::OpenedFile> FaultFsAdapter::OpenFileIn(const std::string& root, const std::string& rel) {
  return HV_FAULT_RESULT(Result<adapters::OpenedFile>, "OpenFileIn", inner_->OpenFileIn(root, rel));
}
Result<int> FaultFsAdapter::RemoveLeftoverTemps(const std::string& folder, const std::string& name_suffix,
                                                Time older_than) {
  return HV_FAULT_RESULT(Result<int>, "RemoveLeftoverTemps", inner_->RemoveLeftoverTemps(folder, name_suffix, older_than));
}
// A fault comes out as an error, which stays distinct from a successful result that holds no hash.
Result<std::optional<models::FileHash>> FaultFsAdapter::FileHashIn(const Context& ctx, const std::string& root,
                                                                   const std::string& rel) {
  return HV_FAULT_RESULT(Result<std::optional<models::FileHash>>, "FileHashIn", inner_->FileHashIn(ctx, root, rel));
}
Result<FileLock> FaultFsAdapter::LockFile(const Context& ctx, const std::string& path) {
  return Around<Result<FileLock>>(
      "LockFile", [&] { return inner_->LockFile(ctx, path); },
      [](const Error& err, Result<FileLock>* done) -> Result<FileLock> {
        // done is null when the first point failed, and not ok when the real call failed by
        // itself; neither case leaves a lock to release. A stop releases it just as a single
        // failure does.
        if (done != nullptr && done->ok()) (*done)->Unlock();  // the caller never gets to release it
        return err;
      });
}
// The recheck function is handed out unwrapped, so calling it later adds no points of Around's
// own.
Result<RecheckFunc> FaultFsAdapter::CheckLockTarget(const std::string& path) {
  return HV_FAULT_RESULT(Result<RecheckFunc>, "CheckLockTarget", inner_->CheckLockTarget(path));
}
Result<std::function<void()>> FaultFsAdapter::LockDir(const std::string& path) {
  return Around<Result<std::function<void()>>>(
      "LockDir", [&] { return inner_->LockDir(path); },
      [](const Error& err, Result<std::function<void()>>* done) -> Result<std::function<void()>> {
        // done points to a Result whose value is the release function, hence two dereferences
        // before the call. Dropping a std::function does not run it, so it has to be called here.
        if (done != nullptr && done->ok()) (**done)();
        return err;
      });
}
// A fault at the first point returns before writer is ever called.
Error FaultFsAdapter::WriteNew(const Context& ctx, const std::string& root, const std::string& rel,
                               const DirectoryIdentity& expected, const WriterFunc& writer,
                               std::optional<Time> modified_at) {
  return Around<Error>(
      "WriteNew", [&] { return inner_->WriteNew(ctx, root, rel, expected, writer, modified_at); }, AsError);
}
Result<int> FaultFsAdapter::RemoveRestoreLeftovers(const std::string& root, const std::string& folder) {
  return HV_FAULT_RESULT(Result<int>, "RemoveRestoreLeftovers", inner_->RemoveRestoreLeftovers(root, folder));
}
Result<DeletionSnapshot> FaultFsAdapter::InspectDeletion(const std::string& album, const std::string& rel,
                                                         bool folder,
                                                         const std::optional<DirectoryIdentity>& expected) {
  return HV_FAULT_RESULT(Result<DeletionSnapshot>, "InspectDeletion",
                         inner_->InspectDeletion(album, rel, folder, expected));
}
DeletionOutcome FaultFsAdapter::Delete(const DeletionSnapshot& snapshot, const std::vector<std::string>& rels) {
  return Around<DeletionOutcome>(
      "Delete", [&] { return inner_->Delete(snapshot, rels); },
      [](const Error& err, DeletionOutcome* done) {
        // A fault after the call keeps the result the real deletion reported and replaces only its
        // error; a fault before it gives an empty result.
        return DeletionOutcome{done != nullptr ? done->Result : DiskDeletionResult{}, err};
      });
}
Result<models::MoveSnapshot> FaultFsAdapter::PrepareMove(const Context& ctx, const std::string& root,
                                                         const std::string& source, const std::string& destination,
                                                         bool folder) {
  return HV_FAULT_RESULT(Result<models::MoveSnapshot>, "PrepareMove",
                         inner_->PrepareMove(ctx, root, source, destination, folder));
}
MoveCheck FaultFsAdapter::CheckMove(const Context& ctx, const models::MoveSnapshot& snapshot) {
  return Around<MoveCheck>(
      "CheckMove", [&] { return inner_->CheckMove(ctx, snapshot); },
      [](const Error& err, MoveCheck* done) {
        // Nothing was looked at yet, so both ends are unknown rather than absent.
        if (done == nullptr) return MoveCheck{MovePresence::kUnknown, MovePresence::kUnknown, err};
        // The real check ran: what it found at both ends is kept, and only the error is replaced.
        return MoveCheck{done->Source, done->Destination, err};
      });
}
// Moved follows the disk, not the error: a fault after a completed move gives true together with
// the error, while a fault before the call gives false.
MoveOutcome FaultFsAdapter::Move(const Context& ctx, const models::MoveSnapshot& snapshot) {
  return Around<MoveOutcome>(
      "Move", [&] { return inner_->Move(ctx, snapshot); },
      [](const Error& err, MoveOutcome* done) { return MoveOutcome{done != nullptr && done->Moved, err}; });
}

#undef HV_FAULT_OPTIONAL
#undef HV_FAULT_RESULT

}  // namespace hollvane::testing
