/*
 * Counts for each object id how many providers listed it, and answers from those counts whether
 * the object is stored nowhere, at some providers or at all of them. List comes first and fills
 * the listings, then the index over them; when a listing fails, Has asks the storage id by id
 * instead. A storage that is not a multi adapter counts as a single provider.
 */
#include "core/usecases/backup/backup_stored_objects.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "core/data/consts/errors.h"

namespace hollvane::usecases {

StoredObjects::StoredObjects(adapters::IBackupStorageAdapter& storage) : storage_(storage) {
  multi_ = dynamic_cast<adapters::IMultiBackupStorageAdapter*>(&storage);
}

Error StoredObjects::List(const Context& ctx) {
  std::vector<std::vector<std::string>> listings;
  std::vector<std::string> listed_by;
  if (multi_) {
    auto active = multi_->ActiveProviders(ctx);
    if (active.empty()) return consts::ErrBackupNotConnected;
    for (const auto& p : active) {
      std::vector<std::string> ids;
      // Leaves before any member is set, so listings already read from other providers are dropped
      // and listed_ stays false.
      if (Error err = p->ListObjects(ctx, ids)) return ctx.Err();
      listings.push_back(std::move(ids));
      listed_by.push_back(p->ProviderID());
    }
  } else {
    std::vector<std::string> ids;
    if (Error err = storage_.ListObjects(ctx, ids)) return ctx.Err();
    listings.push_back(std::move(ids));
    if (auto* provider = dynamic_cast<adapters::ICloudStorageProvider*>(&storage_))
      listed_by.push_back(provider->ProviderID());
  }
  // The listings move into the member before they are indexed, because the index views their texts
  // and needs them to stay in place.
  listed_by_ = std::move(listed_by);
  listings_ = std::move(listings);
  size_t total = 0;
  for (const auto& ids : listings_) total += ids.size();
  index_.Reserve(total);
  for (size_t p = 0; p < listings_.size(); ++p) {
    const auto from = static_cast<uint16_t>(p + 1);
    for (const std::string& id : listings_[p]) {
      Copies& l = index_.At(id);
      // If provider 1 lists an id twice, the second finds last == 1 and is passed over, so
      // providers stays 1.
      if (l.last == from) continue;
      l.last = from;
      ++l.providers;
    }
  }
  listed_ = true;
  return {};
}

Result<Held> StoredObjects::Has(const Context& ctx, std::string_view id) {
  if (listed_) {
    const Copies* l = index_.Find(id);
    if (l == nullptr || l->providers == 0) return Held::kNowhere;
    return l->providers == listings_.size() ? Held::kEverywhere : Held::kSomewhere;
  }
  if (!multi_) {
    HV_ASSIGN_OR_RETURN(bool has, storage_.HasObject(ctx, std::string(id)));
    return has ? Held::kEverywhere : Held::kNowhere;
  }
  std::map<std::string, bool> presence;
  if (Error err = multi_->ObjectPresence(ctx, std::string(id), presence)) return err;
  size_t held = 0;
  for (const auto& [provider, present] : presence) held += present ? 1 : 0;
  if (held == 0) return Held::kNowhere;
  return held == presence.size() ? Held::kEverywhere : Held::kSomewhere;
}

const std::vector<std::string>& StoredObjects::ListedAbsent(std::string_view id) const {
  static const std::vector<std::string> kNone;
  if (!listed_) return kNone;
  const Copies* l = index_.Find(id);
  // An id that only some providers listed also gives the empty list, not the providers that lack
  // it.
  if (l != nullptr && l->providers > 0) return kNone;
  return listed_by_;
}

}  // namespace hollvane::usecases
