// One stored object brought back as a new file: streamed from storage
// through decryption and a SHA-256 digest into the confined restore writer,
// which names the file only when it is complete, verified and the name is
// still free. Shared by both forms of the restore.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "core/data/models/backup_manifest.h"
#include "core/lib/context.h"

namespace hollvane::usecases {

// Where a restored file is created: `rel` below the folder `root`, which
// must still have the identity `root_id`.
struct BackupRestorePlace {
  std::string root;
  std::string rel;
  adapters::DirectoryIdentity root_id;
};

// The copies of stored objects that one restore may try, learnt once per
// run: each provider connected at its start behind the multi-provider
// adapter, in provider order, else the storage itself. A provider that
// looks an object up before each download (IObjectFileListing) is listed
// once, the first time a copy is taken from it, and every later download
// from it is one request; a listing that fails leaves that provider to its
// own look-ups. Safe for the restore's transfer threads at once.
class BackupObjectCopies {
 public:
  // ErrBackupNotConnected when no provider is connected.
  static Result<std::unique_ptr<BackupObjectCopies>> For(const Context& ctx, adapters::IBackupStorageAdapter& storage);

  struct Copy {
    std::string provider;  // its ProviderID, or "storage"
    std::function<Result<adapters::ClosableByteSource>()> open;
  };
  // Every copy of object `id` to try, in provider order; a provider whose
  // listing lacks the id gives its not-found failure instead.
  std::vector<Copy> Of(const Context& ctx, const std::string& id);

 private:
  struct Source {
    std::string name;
    adapters::IBackupStorageAdapter* storage = nullptr;
    std::shared_ptr<adapters::ICloudStorageProvider> keep;  // holds `storage` alive
    adapters::IObjectFileListing* listing = nullptr;
    std::once_flag listed;
    std::optional<adapters::IObjectFileListing::ObjectFiles> files;  // set once under `listed`
  };
  std::vector<std::unique_ptr<Source>> sources_;
};

// The turns of one restore's transfer threads: at most `each` files are
// downloading at once (fetched, decrypted, checked and written into their
// temporary files) and at most `each` are being flushed and named. A file
// gives back its download turn before it waits for a flush turn, so files
// coming from the network overlap with files waiting for the disk, and
// neither has more under way than `each`. With `each` 1 one thread runs
// both turns: one file after the other.
class RestoreTurns {
 public:
  explicit RestoreTurns(size_t each);
  // The transfer threads that can hold every turn at once.
  size_t Threads() const { return threads_; }

  // A turn held until released or destroyed.
  class Held {
   public:
    Held() = default;
    explicit Held(std::counting_semaphore<>& turns) : turns_(&turns) { turns_->acquire(); }
    Held(Held&& other) noexcept : turns_(std::exchange(other.turns_, nullptr)) {}
    Held& operator=(Held&& other) noexcept {
      Release();
      turns_ = std::exchange(other.turns_, nullptr);
      return *this;
    }
    ~Held() { Release(); }
    void Release() {
      if (turns_) std::exchange(turns_, nullptr)->release();
    }

   private:
    std::counting_semaphore<>* turns_ = nullptr;
  };
  Held Download() { return Held(download_); }
  Held Flush() { return Held(flush_); }

 private:
  size_t threads_;
  std::counting_semaphore<> download_, flush_;
};

// The object of `record`, opened with `key`, made the new file at `place`
// from the first copy that downloads, decrypts and proves to be the
// record's content (ErrBackupCorrupted for a digest that is not the
// record's). Behind the multi-provider adapter every connected provider's
// copy is tried in provider order, since one provider may hold the id
// under another encryption (an earlier version's upload) or damaged. The
// failures of every copy come back joined, each naming its provider; a
// failure of the destination (IsExist for a taken name, a full disk, a
// moved folder) or the end of the task is returned as it comes, and no
// other copy is tried. Nothing is left behind on any failure. The new
// file carries the record's modification time when the record has one.
// Each copy is downloaded in a download turn and flushed in a flush turn
// of `turns`.
[[nodiscard]] Error RestoreBackupObject(const Context& ctx, BackupObjectCopies& copies, RestoreTurns& turns,
                                        adapters::IFsAdapter& fs, adapters::e2e::IDekAdapter& dek,
                                        const BackupRestorePlace& place, const models::BackupObjectRecord& record,
                                        const models::Key& key);

// The folders one restore writes into, each cleared once, before its first
// file, of the temporary files that an earlier restore killed mid-file left
// there (a writer that is alive keeps its own). A folder that cannot be
// cleared is passed over: a leftover costs disk space, never a photo.
// Safe for the restore's transfer threads at once: a file whose folder is
// being cleared waits until it is, since a sweep could take a temporary
// file made during it for a leftover.
class RestoreLeftoverSweep {
 public:
  explicit RestoreLeftoverSweep(adapters::IFsAdapter& fs) : fs_(fs) {}
  // Before a file is written at `rel` below `root`.
  void Before(const std::string& root, const std::string& rel);

 private:
  adapters::IFsAdapter& fs_;
  std::mutex mu_;  // held across a sweep
  std::set<std::pair<std::string, std::string>> swept_;
};

}  // namespace hollvane::usecases
