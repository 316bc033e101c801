#include "core/usecases/backup/backup_unchanged_use_case.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/data/models/bytes.h"
#include "core/usecases/backup/backup_fingerprint.h"
#include "core/usecases/backup/backup_library_files.h"
#include "core/usecases/backup/backup_stored_objects.h"

namespace hollvane::usecases {
namespace {

using adapters::primitives::Sha256Digest;

// The kept snapshot, as app_state holds it:
//   {"sequence": 12, "sealed": "<64 hex>", "content": "<64 hex>"}
struct KeptSnapshot {
  int64_t Sequence = 0;
  std::string Sealed;   // SHA-256 of the sealed manifest, hex
  std::string Content;  // its content fingerprint, hex
};

std::string EncodeKept(const KeptSnapshot& k) {
  return nlohmann::json{{"sequence", k.Sequence}, {"sealed", k.Sealed}, {"content", k.Content}}.dump();
}

// Nothing for a value that is not one: a run then decides in full.
std::optional<KeptSnapshot> DecodeKept(const std::string& text) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto seq = j.find("sequence"), sealed = j.find("sealed"), content = j.find("content");
  if (seq == j.end() || !seq->is_number_integer() || sealed == j.end() || !sealed->is_string() ||
      content == j.end() || !content->is_string())
    return std::nullopt;
  return KeptSnapshot{seq->get<int64_t>(), sealed->get<std::string>(), content->get<std::string>()};
}

std::string Hex(const Sha256Digest& d) { return models::HexLower(d); }

// Whether the records of each object agree in everything but where the file
// lies and when it changed: what a run copies from one record of an object
// into every other photo of the same content. Only then does an equal
// fingerprint say that a run would rebuild the records as they are.
bool ObjectsAgree(const std::vector<models::BackupObjectRecord>& objects) {
  std::unordered_map<std::string_view, const models::BackupObjectRecord*> first;
  first.reserve(objects.size());
  for (const models::BackupObjectRecord& o : objects) {
    auto [at, added] = first.try_emplace(o.ID, &o);
    if (added) continue;
    const models::BackupObjectRecord& seen = *at->second;
    if (seen.Size != o.Size || seen.Sha256 != o.Sha256 || seen.MimeType != o.MimeType || !(seen.DEK == o.DEK))
      return false;
  }
  return true;
}

}  // namespace

std::string UnchangedSnapshotKey(int64_t account_id) { return "backup_unchanged/" + std::to_string(account_id); }

Result<BackupUnchangedResult> BackupUnchangedUseCase::Execute(const Context& ctx, const BackupUnchangedRequest& req) {
  BackupUnchangedResult changed;
  HV_ASSIGN_OR_RETURN(repositories::AppStateValue raw, d_.state->Get(ctx, UnchangedSnapshotKey(req.Keys.AccountID)));
  if (!raw.found) return changed;
  const std::optional<KeptSnapshot> kept = DecodeKept(raw.value);
  // A newest manifest below the trusted sequence is a rollback, which the
  // full run reports.
  if (!kept || kept->Sequence != req.NewestSequence || kept->Sequence < req.TrustedSequence ||
      kept->Sealed != Hex(req.NewestSealed))
    return changed;

  // The records and the files to read come from one read of the photos.
  BackupFiles files;
  HV_ASSIGN_OR_RETURN(models::BackupPayload payload, CollectBackupPayload(ctx, d_.records, &files));
  // A photo without a recorded hash is hashed by the full run.
  for (const BackupFile& photo : files.Photos)
    if (photo.Hash.empty()) return changed;
  std::vector<models::BackupObjectRecord> objects;
  int64_t unreadable = 0;
  std::optional<Sha256Digest> records;
  {
    // The status reads wait on the kernel for most of the check's time; the
    // names and the records' digest are made meanwhile, side by side. The
    // reader writes only each photo's facts and the namer only `ids` and
    // each photo's hash, which nothing else touches until both are joined.
    std::jthread facts([&files, &fs = *d_.fs] { ReadBackupFileFacts(files, fs); });
    std::vector<std::string> ids;
    std::jthread naming([&] {
      ids.reserve(files.Photos.size());
      std::unique_ptr<adapters::e2e::IObjectNamer> names = BackupObjectNamer(*d_.objectID, req.Keys.Name);
      for (BackupFile& photo : files.Photos) ids.push_back(BackupObjectID(*names, photo.Hash));
    });
    records = BackupPayloadDigest(payload);
    payload = {};
    naming.join();
    facts.join();
    objects.reserve(files.Photos.size());
    for (size_t i = 0; i < files.Photos.size(); ++i) {
      BackupFile& photo = files.Photos[i];
      if (!photo.Facts.Known()) {
        ++unreadable;
        continue;
      }
      objects.push_back(FileObjectRecord(std::move(ids[i]), std::move(photo.Path), photo.Facts, std::move(photo.Hash)));
    }
  }
  files.Photos.clear();
  if (!records) return changed;
  const std::optional<Sha256Digest> content =
      BackupContentFingerprint(req.Keys.Master.Epoch, req.Keys.AccountID, objects, *records);
  if (!content || Hex(*content) != kept->Content) return changed;

  // Stored everywhere, as the listings tell it; a listing that failed leaves
  // it to the full run's look-ups.
  StoredObjects stored(*d_.storage);
  HV_RETURN_IF_ERROR(stored.List(ctx));
  if (!stored.Listed()) return changed;
  for (const models::BackupObjectRecord& o : objects) {
    HV_ASSIGN_OR_RETURN(Held held, stored.Has(ctx, o.ID));
    if (held != Held::kEverywhere) return changed;
  }
  return BackupUnchangedResult{true, unreadable};
}

Error BackupUnchangedUseCase::Remember(const Context& ctx, const BackupKeys& keys, const models::BackupManifest& m,
                                       const Sha256Digest& sealed) {
  const std::string key = UnchangedSnapshotKey(keys.AccountID);
  const std::optional<Sha256Digest> content = ObjectsAgree(m.Objects) ? BackupContentFingerprint(m) : std::nullopt;
  if (!content) return d_.state->Set(ctx, key, "");
  return d_.state->Set(ctx, key, EncodeKept({m.Sequence, Hex(sealed), Hex(*content)}));
}

}  // namespace hollvane::usecases
