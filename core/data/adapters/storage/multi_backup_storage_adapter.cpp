/*
 * Fans storage calls out to the connected providers and folds their answers into one result.
 * Operations start from the list ActiveProviders returns, and an empty list ends them with
 * ErrBackupNotConnected. Object uploads share one payload that is filled while providers read it;
 * manifest writes spool the stream first and use ReplicateToRest for the providers after the
 * first. StageManifest and ListManifests hand out composite ids, which ReadManifest and
 * DeleteManifestFile split again so that a provider sees its own id. Worker threads are joined
 * before the results they write are read.
 */
#include "core/data/adapters/storage/multi_backup_storage_adapter.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "core/data/adapters/storage/manifest_ids.h"
#include "core/data/adapters/storage/payload_spool.h"
#include "core/data/consts/errors.h"

namespace hollvane::adapters {
using namespace ::hollvane::consts;  // NOLINT: the error values
namespace {

using ProviderList = std::vector<std::shared_ptr<ICloudStorageProvider>>;

// Puts the operation and the provider or object name in front of the cause. Wrapping rather than
// formatting a new error keeps errors::Is working on the result.
Error Named(const char* what, const std::string& name, const Error& err) {
  return errors::Wrap(err, std::string("backup: ") + what + " " + name);
}

// Failures and results that the tasks of one call record; guarded by mu.
struct CallRecord {
  std::mutex mu;
  std::vector<Error> failures;
  void Add(Error err) {
    std::lock_guard lock(mu);
    failures.push_back(std::move(err));
  }
};

// Runs `write` for every provider after the first, one thread each, each
// with its own handle on the spool, and waits for all of them.
void ReplicateToRest(const ProviderList& active, const PayloadSpool& spool, CallRecord& record,
                     const std::function<Error(ICloudStorageProvider&, ByteSource&, int64_t)>& write,
                     const char* what) {
  std::vector<std::thread> tasks;
  // Starts at 1 because the callers have already written to active[0] themselves; with a single
  // provider no thread is started.
  for (size_t i = 1; i < active.size(); ++i) {
    // The provider pointer is copied into the task, since i moves on while the thread runs.
    // Everything else is captured by reference and stays valid only because of the joins below.
    tasks.emplace_back([&, p = active[i]] {
      Result<std::unique_ptr<ByteSource>> reader = spool.Open();
      Error err = reader.ok() ? write(*p, **reader, spool.Size()) : reader.error();
      if (err) record.Add(Named(what, p->ProviderID(), err));
    });
  }
  // After the joins no task can touch the record, so callers read its failures without taking the
  // lock.
  for (auto& t : tasks) t.join();
}

// Turns "already exists" into success and passes other errors through. This suits a backfill,
// where the goal is only that the target holds the id.
Error WithoutExists(Error err) { return errors::Is(err, ErrBackupObjectExists) ? Error() : err; }

}  // namespace

MultiBackupStorageAdapter::MultiBackupStorageAdapter(ProviderList providers) : providers_(std::move(providers)) {}

std::shared_ptr<MultiBackupStorageAdapter> NewMultiBackupStorageAdapter(ProviderList providers) {
  return std::make_shared<MultiBackupStorageAdapter>(std::move(providers));
}

// Keeps the configured order and drops null entries, so active[0] in the callers is the first
// connected provider, which need not be the first configured one.
ProviderList MultiBackupStorageAdapter::ActiveProviders(const Context& ctx) {
  ProviderList out;
  for (const auto& p : providers_)
    if (p && p->IsConnected(ctx)) out.push_back(p);
  return out;
}

// One confirmed copy is enough, even if an earlier provider failed: error then true gives true.
// Error then false gives the error, because absence is only reported when every active provider
// has answered no.
Result<bool> MultiBackupStorageAdapter::HasObject(const Context& ctx, const std::string& id) {
  ProviderList active = ActiveProviders(ctx);
  if (active.empty()) return ErrBackupNotConnected;
  std::vector<Error> failures;
  for (const auto& p : active) {
    Result<bool> has = p->HasObject(ctx, id);
    if (has.ok() && *has) return true;
    if (!has.ok()) failures.push_back(Named("check object in", p->ProviderID(), has.error()));
  }
  if (!failures.empty()) return errors::Join(std::move(failures));
  return false;
}

// A provider whose check failed gets no entry, so a missing key means unknown rather than absent.
// The answers of the others stay in the map next to the returned error.
Error MultiBackupStorageAdapter::ObjectPresence(const Context& ctx, const std::string& id,
                                                std::map<std::string, bool>& presence) {
  presence.clear();
  ProviderList active = ActiveProviders(ctx);
  if (active.empty()) return ErrBackupNotConnected;
  std::vector<Error> failures;
  for (const auto& p : active) {
    Result<bool> has = p->HasObject(ctx, id);
    if (has.ok())
      presence[p->ProviderID()] = *has;
    else
      failures.push_back(Named("check object in", p->ProviderID(), has.error()));
  }
  return errors::Join(std::move(failures));
}

// Builds the union of the listings, in the order ids are first seen. On an error, ids still holds
// what the working providers listed, so a caller must check the error before treating the list as
// complete.
Error MultiBackupStorageAdapter::ListObjects(const Context& ctx, std::vector<std::string>& ids) {
  ids.clear();
  ProviderList active = ActiveProviders(ctx);
  if (active.empty()) return ErrBackupNotConnected;
  std::set<std::string> seen;
  std::vector<Error> failures;
  for (const auto& p : active) {
    std::vector<std::string> listed;
    if (Error err = p->ListObjects(ctx, listed)) {
      // A partial listing of a failed provider is not trusted.
      failures.push_back(Named("list objects in", p->ProviderID(), err));
      continue;
    }
    // The set takes its own copy of the id first, so the string can then be moved into the output.
    for (auto& id : listed)
      if (seen.insert(id).second) ids.push_back(std::move(id));
  }
  return errors::Join(std::move(failures));
}

// Failover covers opening the stream only; a read error after that is not retried at another
// provider. If every open fails, the last provider's error is returned.
Result<ClosableByteSource> MultiBackupStorageAdapter::DownloadObject(const Context& ctx, const std::string& id) {
  ProviderList active = ActiveProviders(ctx);
  if (active.empty()) return ErrBackupNotConnected;
  Error last;
  for (const auto& p : active) {
    Result<ClosableByteSource> stream = p->DownloadObject(ctx, id);
    if (stream.ok()) return stream;
    last = stream.error();
  }
  return last;
}

// Goes on after a failure, so one failing provider does not keep the others from deleting their
// copies. The first error is the one reported.
Error MultiBackupStorageAdapter::DeleteObjects(const Context& ctx, const std::vector<std::string>& ids) {
  ProviderList active = ActiveProviders(ctx);
  if (active.empty()) return ErrBackupNotConnected;
  Error first;
  for (const auto& p : active) {
    Error err = p->DeleteObjects(ctx, ids);
    if (err && !first) first = err;
  }
  return first;
}

// Same policy as DeleteObjects: every active provider is asked, and the first error is returned.
Error MultiBackupStorageAdapter::DeleteManifest(const Context& ctx, int64_t sequence) {
  ProviderList active = ActiveProviders(ctx);
  if (active.empty()) return ErrBackupNotConnected;
  Error first;
  for (const auto& p : active) {
    Error err = p->DeleteManifest(ctx, sequence);
    if (err && !first) first = err;
  }
  return first;
}

// Takes the listed path with an empty listing, so both kinds of upload follow the same rules for
// errors.
Error MultiBackupStorageAdapter::UploadObject(const Context& ctx, const std::string& id, ByteSource& data,
                                              int64_t size) {
  return UploadListedObject(ctx, id, data, size, {});
}

Error MultiBackupStorageAdapter::UploadListedObject(const Context& ctx, const std::string& id, ByteSource& data,
                                                    int64_t size, const std::vector<std::string>& listed_absent) {
  ProviderList active = ActiveProviders(ctx);
  if (active.empty()) return ErrBackupNotConnected;
  // A lone provider reads the caller's stream directly, with no shared payload or threads, and its
  // error comes back unwrapped.
  if (active.size() == 1) return active[0]->UploadListedObject(ctx, id, data, size, listed_absent);

  // A provider that already holds the id keeps its copy, which may be
  // another encryption than this one: the call says so (after writing the
  // others, which a resumed upload needs), and only the caller, who knows
  // whose data key the id was uploaded under, may take that as stored.
  //
  // Every provider reads the one copy of the stream as it is made, so their
  // requests are in flight together; the first provider's own failure still
  // decides the call, and cuts the others short.
  HV_ASSIGN_OR_RETURN(std::unique_ptr<SharedPayload> payload, SharedPayload::Create(size));
  Error filled;
  // Filling needs its own thread because the calling thread is busy with the first provider's
  // upload, which reads what is filled here. The variable filled may be read only after
  // fill.join().
  std::thread fill([&] { filled = payload->Fill(ctx, data); });
  // The child context lets the other uploads be cancelled without touching ctx, which the first
  // provider and the fill run under.
  std::pair<Context, Context::CancelFunc> rest_call = ctx.WithCancel();
  const Context& rest_ctx = rest_call.first;
  const Context::CancelFunc& cancel_rest = rest_call.second;
  // Holds the "already exists" answers apart from real failures. The tasks write to both lists,
  // and record.mu guards both.
  std::vector<Error> kept;
  CallRecord record;
  std::vector<std::thread> rest;
  for (size_t i = 1; i < active.size(); ++i) {
    rest.emplace_back([&, p = active[i]] {
      Result<std::unique_ptr<RewindableByteSource>> reader = payload->Open();
      Error err = reader.ok() ? p->UploadListedObject(rest_ctx, id, **reader, size, listed_absent) : reader.error();
      if (!err) return;
      std::lock_guard lock(record.mu);
      if (errors::Is(err, ErrBackupObjectExists))
        kept.push_back(Named("upload object to", p->ProviderID(), err));
      else
        record.failures.push_back(Named("replicate object to", p->ProviderID(), err));
    });
  }
  Error first;
  {
    Result<std::unique_ptr<RewindableByteSource>> reader = payload->Open();
    first = reader.ok() ? active[0]->UploadListedObject(ctx, id, **reader, size, listed_absent) : reader.error();
  }
  // An object the first provider already holds is no reason to stop, so the other uploads run to
  // their end in that case.
  const bool first_failed = first && !errors::Is(first, ErrBackupObjectExists);
  if (first_failed) {
    // Two steps are needed: the cancel reaches the other providers' requests, but the fill runs
    // under ctx and does not see it, so the payload itself is abandoned as well.
    cancel_rest();
    payload->Abandon(first);
  }
  for (auto& t : rest) t.join();
  fill.join();
  // Also reached when nothing failed, so the child context is cancelled on every path once its
  // users have finished.
  cancel_rest();
  // The stream's own failure is the cause of every provider's.
  if (filled && !(first_failed && filled == first)) return filled;
  // If filled is set here, it equals the error given to Abandon, so the first provider's failure
  // is the cause and is what the caller gets.
  if (first_failed) return first;
  // The tasks append in the order they finish; inserting at the front puts the first provider's
  // entry ahead of them.
  if (first) kept.insert(kept.begin(), Named("upload object to", active[0]->ProviderID(), first));
  // A real failure is what the caller must see; "already exists" alone
  // would let a resumed upload count it as stored.
  if (!record.failures.empty()) return errors::Join(std::move(record.failures));
  // If the first provider stores the object and the second already held it, the result is still an
  // error that matches ErrBackupObjectExists. Success means that every active provider wrote this
  // stream.
  return errors::Join(std::move(kept));
}

// Two outcomes carry an error. If the first provider fails, staged stays empty; if only later ones
// fail, staged is filled and the error names those that are missing.
Error MultiBackupStorageAdapter::StageManifest(const Context& ctx, int64_t sequence, ByteSource& data, int64_t size,
                                               BackupManifestInfo& staged) {
  (void)size;  // the spool's own count is what providers are given
  staged = {};
  ProviderList active = ActiveProviders(ctx);
  if (active.empty()) return ErrBackupNotConnected;

  // The whole stream is read into the spool before any provider is called, so each can then read
  // it from the start through its own handle.
  HV_ASSIGN_OR_RETURN(std::unique_ptr<PayloadSpool> spool, PayloadSpool::Create(ctx, data));
  BackupManifestInfo first;
  {
    HV_ASSIGN_OR_RETURN(std::unique_ptr<ByteSource> reader, spool->Open());
    if (Error err = active[0]->StageManifest(ctx, sequence, *reader, spool->Size(), first)) return err;
  }
  // Seeded before the tasks start, so this write needs no lock.
  std::map<std::string, std::string> ids{{active[0]->ProviderID(), first.ID}};
  CallRecord record;
  ReplicateToRest(active, *spool, record,
                  [&](ICloudStorageProvider& p, ByteSource& r, int64_t n) {
                    BackupManifestInfo info;
                    Error err = p.StageManifest(ctx, sequence, r, n, info);
                    if (!err) {
                      // The tasks insert into one std::map, which is not safe without a lock; the
                      // record's mutex serves for this too.
                      std::lock_guard lock(record.mu);
                      ids[p.ProviderID()] = info.ID;
                    }
                    return err;
                  },
                  "stage manifest in");
  // Only providers that staged the manifest are in the id. With a, b and c active and b failing,
  // it names a and c. A single provider also gets a composite id here.
  first.ID = EncodeManifestIDs(ids);
  staged = std::move(first);
  return errors::Join(std::move(record.failures));
}

// Later providers are written only after the first has succeeded, so an error from the first means
// no other was tried. An error from the replication step leaves the manifest saved at the first
// provider.
Error MultiBackupStorageAdapter::SaveManifest(const Context& ctx, int64_t sequence, ByteSource& data, int64_t size) {
  ProviderList active = ActiveProviders(ctx);
  if (active.empty()) return ErrBackupNotConnected;
  if (active.size() == 1) return active[0]->SaveManifest(ctx, sequence, data, size);

  HV_ASSIGN_OR_RETURN(std::unique_ptr<PayloadSpool> spool, PayloadSpool::Create(ctx, data));
  {
    HV_ASSIGN_OR_RETURN(std::unique_ptr<ByteSource> reader, spool->Open());
    if (Error err = active[0]->SaveManifest(ctx, sequence, *reader, spool->Size())) return err;
  }
  CallRecord record;
  ReplicateToRest(active, *spool, record,
                  [&](ICloudStorageProvider& p, ByteSource& r, int64_t n) {
                    return p.SaveManifest(ctx, sequence, r, n);
                  },
                  "save manifest in");
  return errors::Join(std::move(record.failures));
}

Result<ClosableByteSource> MultiBackupStorageAdapter::ReadManifest(const Context& ctx, const std::string& id) {
  ProviderList active = ActiveProviders(ctx);
  if (active.empty()) return ErrBackupNotConnected;
  // A composite id is resolved per provider. Connected providers it does not name are skipped,
  // since they have no id to be asked for.
  if (auto ids = DecodeManifestIDs(id)) {
    std::vector<Error> failures;
    bool named = false;
    for (const auto& p : active) {
      auto it = ids->find(p->ProviderID());
      if (it == ids->end()) continue;
      named = true;
      Result<ClosableByteSource> stream = p->ReadManifest(ctx, it->second);
      if (stream.ok()) return stream;
      failures.push_back(Named("read manifest from", p->ProviderID(), stream.error()));
    }
    // Without this check, an id naming no connected provider would reach the join below with an
    // empty failure list.
    if (!named) return ErrBackupManifestNotFound;
    return errors::Join(std::move(failures));
  }
  // A plain id does not say whose it is, so it is tried unchanged at each provider until one opens
  // it.
  Error last;
  for (const auto& p : active) {
    Result<ClosableByteSource> stream = p->ReadManifest(ctx, id);
    if (stream.ok()) return stream;
    last = stream.error();
  }
  return last;
}

Error MultiBackupStorageAdapter::DeleteManifestFile(const Context& ctx, const std::string& id) {
  ProviderList active = ActiveProviders(ctx);
  if (active.empty()) return ErrBackupNotConnected;
  // Providers named in the id are each asked to delete under their own id, and a failure at one
  // does not stop the rest.
  if (auto ids = DecodeManifestIDs(id)) {
    std::vector<Error> failures;
    for (const auto& p : active) {
      auto it = ids->find(p->ProviderID());
      if (it == ids->end()) continue;
      if (Error err = p->DeleteManifestFile(ctx, it->second))
        failures.push_back(Named("delete manifest from", p->ProviderID(), err));
    }
    return errors::Join(std::move(failures));
  }
  // A plain id goes unchanged to every active provider; the first error is returned after all were
  // asked.
  Error first;
  for (const auto& p : active) {
    Error err = p->DeleteManifestFile(ctx, id);
    if (err && !first) first = err;
  }
  return first;
}

// A provider that fails is passed over as long as another answers, so the result is the newest
// manifest among those that could be read. Errors surface only when no provider delivered one.
Result<LatestManifest> MultiBackupStorageAdapter::GetLatestManifest(const Context& ctx) {
  ProviderList active = ActiveProviders(ctx);
  if (active.empty()) return ErrBackupNotConnected;
  std::optional<LatestManifest> kept;
  Error last;
  for (const auto& p : active) {
    Result<LatestManifest> got = p->GetLatestManifest(ctx);
    if (!got.ok()) {
      last = got.error();
      continue;
    }
    // Strictly higher only, so on equal sequences the earlier provider's
    // stream stays; the stream not kept is closed here.
    if (!kept || got->Sequence > kept->Sequence) kept = std::move(got).value();
  }
  if (kept) return std::move(*kept);
  if (last) return last;
  return ErrBackupManifestNotFound;
}

Error MultiBackupStorageAdapter::ListManifests(const Context& ctx, std::vector<BackupManifestInfo>& out) {
  out.clear();
  ProviderList active = ActiveProviders(ctx);
  if (active.empty()) return ErrBackupNotConnected;
  // One sequence number as seen across providers: info describes the most recently updated copy,
  // ids collects the manifest id at each provider.
  struct Aggregate {
    BackupManifestInfo info;
    std::map<std::string, std::string> ids;
  };
  std::map<int64_t, Aggregate> bySequence;
  std::vector<Error> failures;
  for (const auto& p : active) {
    std::vector<BackupManifestInfo> listed;
    if (Error err = p->ListManifests(ctx, listed)) {
      failures.push_back(Named("list manifests in", p->ProviderID(), err));
      continue;
    }
    for (auto& entry : listed) {
      // Creates the aggregate on the first sight of a sequence and finds the existing one after
      // that.
      auto [it, created] = bySequence.try_emplace(entry.Sequence);
      Aggregate& agg = it->second;
      // A new aggregate has only a default info, so created forces the first copy in. On equal
      // times the earlier provider's entry stays.
      if (created || entry.UpdatedAt > agg.info.UpdatedAt) agg.info = entry;
      agg.ids[p->ProviderID()] = entry.ID;
    }
  }
  // Walks the map backwards, so the highest sequence comes first in out.
  for (auto it = bySequence.rbegin(); it != bySequence.rend(); ++it) {
    BackupManifestInfo info = it->second.info;
    // Replaces the single provider's id that info was copied with. Sequence 5 listed as m1 by a
    // and m2 by b becomes one entry whose id encodes both pairs.
    info.ID = EncodeManifestIDs(it->second.ids);
    out.push_back(std::move(info));
  }
  return errors::Join(std::move(failures));
}

// Copies an object from the first active provider that has it to those that answered they do not.
// If none lacks it, the copy loop does nothing and the call succeeds.
Error MultiBackupStorageAdapter::ReconcileObject(const Context& ctx, const std::string& id) {
  ProviderList active = ActiveProviders(ctx);
  if (active.empty()) return ErrBackupNotConnected;
  std::shared_ptr<ICloudStorageProvider> source;
  ProviderList targets;
  std::vector<Error> failures;
  for (const auto& p : active) {
    Result<bool> has = p->HasObject(ctx, id);
    if (!has.ok()) {
      failures.push_back(Named("check object in", p->ProviderID(), has.error()));
    } else if (*has) {
      if (!source) source = p;
    } else {
      targets.push_back(p);
    }
  }
  // Any failed check ends the call before anything is copied, because the picture of who holds the
  // object is incomplete.
  if (!failures.empty()) return errors::Join(std::move(failures));
  if (!source) return ErrNotFound;
  for (const auto& target : targets) {
    // Each target gets its own download and spool. The inner block ends the download before the
    // upload begins, and the spool supplies the size the upload needs.
    std::unique_ptr<PayloadSpool> spool;
    {
      Result<ClosableByteSource> download = source->DownloadObject(ctx, id);
      if (!download.ok()) return Named("read source object from", source->ProviderID(), download.error());
      HV_ASSIGN_OR_RETURN(spool, PayloadSpool::Create(ctx, **download));
    }
    Result<std::unique_ptr<ByteSource>> reader = spool->Open();
    Error err = reader.ok() ? WithoutExists(target->UploadObject(ctx, id, **reader, spool->Size())) : reader.error();
    // The first failed backfill ends the call. Targets already filled keep their copy, so a later
    // run finds them present and handles only the rest.
    if (err) return Named("backfill object to", target->ProviderID(), err);
  }
  return {};
}

// Needs a complete listing: if any provider cannot be listed, nothing is reconciled. After that, a
// failure on one object is noted and the next is tried.
Error MultiBackupStorageAdapter::ReconcileAllObjects(const Context& ctx) {
  std::vector<std::string> ids;
  HV_RETURN_IF_ERROR(ListObjects(ctx, ids));
  std::vector<Error> failures;
  for (const auto& id : ids) {
    // Cancellation is checked between objects; the failures gathered so far are returned together
    // with the context's error.
    if (Error done = ctx.Err()) return errors::Join(errors::Join(std::move(failures)), done);
    if (Error err = ReconcileObject(ctx, id)) failures.push_back(Named("reconcile", id, err));
  }
  return errors::Join(std::move(failures));
}

}  // namespace hollvane::adapters
