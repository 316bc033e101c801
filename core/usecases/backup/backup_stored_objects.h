// Where a backup's objects are stored, read once per run: from one listing
// of each connected provider, or asked object by object when a listing
// failed.
//
// Thread safety: belongs to the run's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "core/lib/text_index.h"

namespace hollvane::usecases {

// Where an object is stored: everywhere counts as stored; somewhere means
// the id is taken at a provider, by a copy that only a known data key can
// vouch for.
enum class Held { kNowhere, kSomewhere, kEverywhere };

class StoredObjects {
 public:
  explicit StoredObjects(adapters::IBackupStorageAdapter& storage);

  // A listing that failed for another reason than the context is no
  // failure: the objects are then looked up one by one. Without a connected
  // provider, ErrBackupNotConnected.
  Error List(const Context& ctx);
  // Whether every connected provider listed its objects.
  bool Listed() const { return listed_; }

  Result<Held> Has(const Context& ctx, std::string_view id);

  // The providers whose listing showed `id` absent: all of them for an id
  // none of them listed; none when the objects were looked up one by one.
  // Valid as long as this object.
  const std::vector<std::string>& ListedAbsent(std::string_view id) const;

 private:
  // How many providers listed an id, and the last one that did (counted
  // from 1), so that a listing that repeats an id counts it once.
  struct Copies {
    uint16_t providers = 0;
    uint16_t last = 0;
  };

  adapters::IBackupStorageAdapter& storage_;
  adapters::IMultiBackupStorageAdapter* multi_ = nullptr;
  bool listed_ = false;
  std::vector<std::vector<std::string>> listings_;  // the texts the index views
  TextIndex<Copies> index_;
  std::vector<std::string> listed_by_;  // the providers listed, by id
};

}  // namespace hollvane::usecases
