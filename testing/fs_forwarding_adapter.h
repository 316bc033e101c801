// ForwardingFsAdapter: an IFsAdapter that hands every call to another one
// (the real adapter by default). Tests derive from it and override only the
// calls they watch or bend, so a new IFsAdapter operation is forwarded here
// once instead of in every watcher.
#pragma once

#include <memory>
#include <utility>

#include "core/data/adapters/fs/fs_adapter.h"

namespace hollvane::testing {

// Each override hands its arguments to inner_ and returns that adapter's answer as is, so errors,
// empty optionals and callbacks behave as the wrapped adapter makes them. A derived class replaces
// the calls it cares about and gets the normal behaviour through inner() or the base method. Only
// calls made on the wrapper reach an override: what the wrapped adapter calls on itself during an
// operation goes unseen. The pointer is the only state, and wrappers can be stacked, since each is
// an IFsAdapter too.
class ForwardingFsAdapter : public adapters::IFsAdapter {
 public:
  // The default is evaluated anew for each wrapper built without an argument. A pointer that is
  // passed in must not be null, and the adapter behind it is shared with its other holders.
  explicit ForwardingFsAdapter(std::shared_ptr<adapters::IFsAdapter> inner = adapters::NewFsAdapter())
      : inner_(std::move(inner)) {}

  std::optional<std::string> Normalize(const std::string& p) override { return inner_->Normalize(p); }
  Result<std::string> CanonicalFile(const std::string& p) override { return inner_->CanonicalFile(p); }
  bool IsInside(const std::string& a, const std::string& b) override { return inner_->IsInside(a, b); }
  std::string Child(const std::string& b, const std::vector<std::string>& e) override { return inner_->Child(b, e); }
  bool Exists(const std::string& p) override { return inner_->Exists(p); }
  bool IsFile(const std::string& p) override { return inner_->IsFile(p); }
  std::optional<int64_t> Size(const std::string& p) override { return inner_->Size(p); }
  std::optional<Time> ModifiedAt(const std::string& p) override { return inner_->ModifiedAt(p); }
  // The span and its string views are passed on without copying the text, so the caller's strings
  // must stay alive during the call.
  std::vector<models::FileFacts> FactsOf(std::span<const std::string_view> p) override { return inner_->FactsOf(p); }
  std::optional<adapters::DirectoryIdentity> Identity(const std::string& p) override { return inner_->Identity(p); }
  std::optional<int64_t> FreeSpace(const std::string& p) override { return inner_->FreeSpace(p); }
  std::optional<std::vector<uint8_t>> ReadBytes(const std::string& p) override { return inner_->ReadBytes(p); }
  std::optional<std::string> ReadText(const std::string& p) override { return inner_->ReadText(p); }
  Error WriteBytes(const std::string& p, std::span<const uint8_t> b) override { return inner_->WriteBytes(p, b); }
  Error WriteText(const std::string& p, std::string_view t) override { return inner_->WriteText(p, t); }
  Error MakeDir(const std::string& p) override { return inner_->MakeDir(p); }
  bool Writable(const std::string& f, const std::string& pat) override { return inner_->Writable(f, pat); }
  Result<int> RemoveLeftoverTemps(const std::string& f, const std::string& suffix, Time older) override {
    return inner_->RemoveLeftoverTemps(f, suffix, older);
  }
  // The skip callback goes on as given; an override that wants to count skipped entries can pass
  // its own function and call the original from it.
  Result<adapters::WalkResult> IterFiles(const std::string& r, const std::vector<std::string>& e,
                                         const adapters::SkipFunc& s) override {
    return inner_->IterFiles(r, e, s);
  }
  adapters::WalkResult IterDirs(const std::string& r, int d, const std::vector<std::string>& n,
                                const adapters::SkipFunc& s) override {
    return inner_->IterDirs(r, d, n, s);
  }
  std::optional<models::FileHash> FileHash(const std::string& p) override { return inner_->FileHash(p); }
  Result<adapters::FileRead> ReadFile(const std::string& p, const adapters::FileLook& look) override {
    return inner_->ReadFile(p, look);
  }
  // Ownership of the opened source goes to the caller. An override can return a ByteSource of its
  // own around it to bend the reads.
  Result<std::unique_ptr<adapters::ByteSource>> OpenRead(const std::string& p) override {
    return inner_->OpenRead(p);
  }
  Result<adapters::FileRead> ReadFileIn(const std::string& r, const std::string& rel,
                                        const adapters::FileLook& look) override {
    return inner_->ReadFileIn(r, rel, look);
  }
  Result<adapters::OpenedFile> OpenFileIn(const std::string& r, const std::string& rel) override {
    return inner_->OpenFileIn(r, rel);
  }
  Result<std::unique_ptr<adapters::ByteSource>> OpenReadIn(const std::string& r, const std::string& rel) override {
    return inner_->OpenReadIn(r, rel);
  }
  Result<std::optional<models::FileHash>> FileHashIn(const Context& c, const std::string& r,
                                                     const std::string& rel) override {
    return inner_->FileHashIn(c, r, rel);
  }
  // The lock is passed on still held, so an override that takes it and then answers with an error
  // has to release it first, as FaultFsAdapter::LockFile does.
  Result<adapters::FileLock> LockFile(const Context& c, const std::string& p) override { return inner_->LockFile(c, p); }
  Result<adapters::RecheckFunc> CheckLockTarget(const std::string& p) override { return inner_->CheckLockTarget(p); }
  // The returned function is the release; an override can wrap it to learn when the caller lets
  // go.
  Result<std::function<void()>> LockDir(const std::string& p) override { return inner_->LockDir(p); }
  // The writer is passed on as given, so an override can substitute one that changes the content
  // or fails partway.
  Error WriteNew(const Context& c, const std::string& r, const std::string& rel,
                 const adapters::DirectoryIdentity& id, const adapters::WriterFunc& w,
                 std::optional<Time> modified) override {
    return inner_->WriteNew(c, r, rel, id, w, modified);
  }
  Result<int> RemoveRestoreLeftovers(const std::string& r, const std::string& folder) override {
    return inner_->RemoveRestoreLeftovers(r, folder);
  }
  Result<adapters::DeletionSnapshot> InspectDeletion(const std::string& a, const std::string& rel, bool folder,
                                                     const std::optional<adapters::DirectoryIdentity>& e) override {
    return inner_->InspectDeletion(a, rel, folder, e);
  }
  // The snapshot comes from an earlier InspectDeletion, so an override can change the disk here,
  // before forwarding, to test a deletion whose snapshot is out of date.
  adapters::DeletionOutcome Delete(const adapters::DeletionSnapshot& s,
                                   const std::vector<std::string>& rels) override {
    return inner_->Delete(s, rels);
  }
  // CheckMove and Move both take the kind of snapshot made here, so altering it in an override
  // affects each later call it is passed to.
  Result<models::MoveSnapshot> PrepareMove(const Context& c, const std::string& r, const std::string& src,
                                           const std::string& dst, bool folder) override {
    return inner_->PrepareMove(c, r, src, dst, folder);
  }
  adapters::MoveCheck CheckMove(const Context& c, const models::MoveSnapshot& s) override {
    return inner_->CheckMove(c, s);
  }
  adapters::MoveOutcome Move(const Context& c, const models::MoveSnapshot& s) override { return inner_->Move(c, s); }

 protected:
  // Gives a reference, so a derived class can use the adapter but not replace it. It stays valid
  // as long as the wrapper lives.
  adapters::IFsAdapter& inner() { return *inner_; }

 private:
  std::shared_ptr<adapters::IFsAdapter> inner_;
};

}  // namespace hollvane::testing
