// Where a backup's objects are stored, read once per run: from one listing
// of each connected provider, or asked object by object when a listing
// failed.
//
// Thread safety: belongs to the run's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/data/adapters/storage/cloud_storage_provider.h"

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
  bool Listed() const { return everywhere_.has_value(); }

  Result<Held> Has(const Context& ctx, std::string_view id);
  void MarkStored(const std::string& id);

  // The providers whose listing showed `id` absent: all of them for an id
  // none of them listed; none when the objects were looked up one by one.
  // Valid as long as this object.
  const std::vector<std::string>& ListedAbsent(std::string_view id) const;

 private:
  // Look-ups by id without a copy of the text.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

  adapters::IBackupStorageAdapter& storage_;
  adapters::IMultiBackupStorageAdapter* multi_ = nullptr;
  std::optional<TextSet> everywhere_;
  std::optional<TextSet> somewhere_;    // with several providers only
  std::vector<std::string> listed_by_;  // the providers listed, by id
};

}  // namespace hollvane::usecases
