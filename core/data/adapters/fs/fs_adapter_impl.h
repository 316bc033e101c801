// FsAdapter: the Linux implementation of IFsAdapter. Internal: other layers
// see IFsAdapter and NewFsAdapter only. Its code is split by area:
// fs_paths.cpp (paths and simple status), fs_files.cpp (reads and atomic
// writes), fs_walk.cpp (IterFiles, IterDirs), fs_hash.cpp (FileHash and
// the buffer pool), fs_lock.cpp (file and folder locks), confined.cpp
// (resolution inside a root, FileHashIn, and the reads beneath an album
// folder of beneath.h), fs_restore.cpp (WriteNew),
// fs_delete.cpp (InspectDeletion, Delete), move_identity.cpp and fs_move.cpp
// (the journaled move); reserved_paths.cpp knows the library's own files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/fs/fs_steps.h"
#include "core/data/adapters/fs/reserved_paths.h"

namespace hollvane::adapters {

// Reusable read buffers for FileHash, so that a scan of many files allocates
// only as many buffers as hashes run at once. Safe from any thread; a buffer
// belongs to one caller from Take to Give.
class HashBufPool {
 public:
  static constexpr size_t kBufferSize = 1 << 20;  // 1 MiB

  // A pooled buffer of at least kBufferSize bytes, or a new one.
  std::unique_ptr<std::vector<uint8_t>> Take();
  void Give(std::unique_ptr<std::vector<uint8_t>> buf);
  // Buffers waiting in the pool (for tests).
  size_t Idle() const;

  // A buffer taken from the pool while this lives, then given back.
  class Lease {
   public:
    explicit Lease(HashBufPool& pool) : pool_(pool), buf_(pool.Take()) {}
    ~Lease() { pool_.Give(std::move(buf_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    std::vector<uint8_t>& operator*() const { return *buf_; }
    std::vector<uint8_t>* operator->() const { return buf_.get(); }

   private:
    HashBufPool& pool_;
    std::unique_ptr<std::vector<uint8_t>> buf_;
  };

 private:
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> free_;  // guarded by mu_
};

class FsAdapter final : public IFsAdapter {
 public:
  FsAdapter() = default;
  // Keeping `library` out of walks, deletions and moves; `steps`, when set,
  // is called at every step point (fs_steps.h), for tests.
  explicit FsAdapter(const LibraryFiles& library, StepHook steps = {})
      : reserved_(library), steps_(std::move(steps)) {}
  explicit FsAdapter(StepHook steps) : steps_(std::move(steps)) {}

  std::optional<std::string> Normalize(const std::string& path) override;
  Result<std::string> CanonicalFile(const std::string& path) override;
  bool IsInside(const std::string& parent, const std::string& child) override;
  std::string Child(const std::string& base, const std::vector<std::string>& elements) override;

  bool Exists(const std::string& path) override;
  bool IsFile(const std::string& path) override;
  std::optional<int64_t> Size(const std::string& path) override;
  std::optional<Time> ModifiedAt(const std::string& path) override;
  std::vector<models::FileFacts> FactsOf(std::span<const std::string_view> paths) override;
  std::optional<DirectoryIdentity> Identity(const std::string& path) override;
  std::optional<int64_t> FreeSpace(const std::string& path) override;
  std::optional<std::vector<uint8_t>> ReadBytes(const std::string& path) override;
  std::optional<std::string> ReadText(const std::string& path) override;
  Error WriteBytes(const std::string& path, std::span<const uint8_t> bytes) override;
  Error WriteText(const std::string& path, std::string_view text) override;
  Error MakeDir(const std::string& path) override;
  bool Writable(const std::string& folder, const std::string& pattern) override;
  Result<int> RemoveLeftoverTemps(const std::string& folder, const std::string& name_suffix,
                                  Time older_than) override;

  Result<WalkResult> IterFiles(const std::string& root, const std::vector<std::string>& extensions,
                               const SkipFunc& on_skip) override;
  WalkResult IterDirs(const std::string& root, int depth, const std::vector<std::string>& skip_names,
                      const SkipFunc& on_skip) override;

  std::optional<models::FileHash> FileHash(const std::string& path) override;
  Result<FileRead> ReadFile(const std::string& path, const FileLook& look) override;
  Result<std::unique_ptr<ByteSource>> OpenRead(const std::string& path) override;
  Result<FileRead> ReadFileIn(const std::string& root, const std::string& rel, const FileLook& look) override;
  Result<std::unique_ptr<ByteSource>> OpenReadIn(const std::string& root, const std::string& rel) override;
  Result<OpenedFile> OpenFileIn(const std::string& root, const std::string& rel) override;
  Result<std::optional<models::FileHash>> FileHashIn(const Context& ctx, const std::string& root,
                                                     const std::string& rel) override;

  Result<FileLock> LockFile(const Context& ctx, const std::string& path) override;
  Result<RecheckFunc> CheckLockTarget(const std::string& path) override;
  Result<std::function<void()>> LockDir(const std::string& path) override;

  Error WriteNew(const Context& ctx, const std::string& root, const std::string& rel,
                 const DirectoryIdentity& expected, const WriterFunc& writer,
                 std::optional<Time> modified_at) override;
  Result<int> RemoveRestoreLeftovers(const std::string& root, const std::string& folder) override;

  Result<DeletionSnapshot> InspectDeletion(const std::string& album, const std::string& rel, bool folder,
                                           const std::optional<DirectoryIdentity>& expected) override;
  DeletionOutcome Delete(const DeletionSnapshot& snapshot, const std::vector<std::string>& rels) override;

  Result<models::MoveSnapshot> PrepareMove(const Context& ctx, const std::string& root, const std::string& source,
                                           const std::string& destination, bool folder) override;
  MoveCheck CheckMove(const Context& ctx, const models::MoveSnapshot& snapshot) override;
  MoveOutcome Move(const Context& ctx, const models::MoveSnapshot& snapshot) override;

  // The error the step hook gives for `point`; none without a hook.
  Error Step(std::string_view point) const { return steps_ ? steps_(point) : Error(); }

  const HashBufPool& hash_buf_pool() const { return hash_buf_pool_; }

 private:
  Result<DeletionSnapshot> InspectDeletionPath(const std::string& album, const std::string& rel, bool folder,
                                               const std::optional<DirectoryIdentity>& expected);
  // consts::ErrUnsafeDeletionPath / consts::ErrUnsafeMove, naming `path`,
  // when it overlaps the library's own files; else no error.
  Error RefuseReserved(const std::string& path, const Error& refusal) const;
  // RefuseReserved for both ends of a move inside the album folder `root`.
  Error RefuseReservedEnds(const std::string& root, const std::string& source, const std::string& destination) const;

  HashBufPool hash_buf_pool_;
  const fs_internal::ReservedPaths reserved_;  // constant after construction
  const StepHook steps_;                       // constant after construction; may be empty
};

}  // namespace hollvane::adapters
