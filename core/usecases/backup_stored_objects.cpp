/*
 * Answers where a backup object is stored, from listings taken up front by List or, without them,
 * by asking the storage for each id. List folds the listings into two sets: the ids common to all
 * of them and, with several providers, the ids found in at least one. Has and ListedAbsent read
 * these sets, and MarkStored adds to them during the run.
 */
#include "core/usecases/backup_stored_objects.h"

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
      // The members are assigned after the last listing succeeds; an intersection that left this
      // provider out could report objects as stored everywhere that it lacks.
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
  listed_by_ = std::move(listed_by);
  TextSet all;
  all.reserve(listings[0].size());
  all.insert(std::make_move_iterator(listings[0].begin()), std::make_move_iterator(listings[0].end()));
  // With several providers, also the ids that any one of them holds.
  TextSet any;
  // Copied before the loop narrows all. Listings {a, b} and {b, c} end as all = {b} and any = {a,
  // b, c}, so Has answers kSomewhere for a.
  if (listings.size() > 1) any = all;
  for (size_t i = 1; i < listings.size(); ++i) {
    TextSet next;
    next.reserve(std::min(all.size(), listings[i].size()));
    for (auto& id : listings[i]) {
      if (all.count(id)) next.insert(id);
      any.insert(std::move(id));
    }
    all = std::move(next);
  }
  everywhere_ = std::move(all);
  if (listings.size() > 1) somewhere_ = std::move(any);
  return {};
}

Result<Held> StoredObjects::Has(const Context& ctx, std::string_view id) {
  if (everywhere_) {
    if (everywhere_->count(id)) return Held::kEverywhere;
    return somewhere_ && somewhere_->count(id) ? Held::kSomewhere : Held::kNowhere;
  }
  if (!multi_) {
    HV_ASSIGN_OR_RETURN(bool has, storage_.HasObject(ctx, std::string(id)));
    return has ? Held::kEverywhere : Held::kNowhere;
  }
  std::map<std::string, bool> presence;
  if (Error err = multi_->ObjectPresence(ctx, std::string(id), presence)) return err;
  size_t held = 0;
  for (const auto& [provider, present] : presence) held += present ? 1 : 0;
  // Tested first, because an empty map would otherwise pass the next comparison as 0 == 0 and
  // count as stored everywhere.
  if (held == 0) return Held::kNowhere;
  return held == presence.size() ? Held::kEverywhere : Held::kSomewhere;
}

void StoredObjects::MarkStored(const std::string& id) {
  // somewhere_ needs no entry, since Has looks in everywhere_ first.
  if (everywhere_) everywhere_->insert(id);
}

const std::vector<std::string>& StoredObjects::ListedAbsent(std::string_view id) const {
  static const std::vector<std::string> kNone;
  if (!everywhere_ || everywhere_->count(id) || (somewhere_ && somewhere_->count(id))) return kNone;
  return listed_by_;
}

}  // namespace hollvane::usecases
