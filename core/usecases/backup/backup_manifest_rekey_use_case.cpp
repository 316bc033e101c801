/*
 * Moves stored manifests and journal entries to the current master's epoch, one storage at a time.
 * RekeyStorage opens all listed manifests first, then stages a verified copy of each one under
 * another epoch and deletes the old file. A second listing must show none left before RekeyJournal
 * replaces the entries. Old files and copies are matched by the digest of their canonical JSON,
 * which a small scanner builds from raw slices of the text. An error stops the run where it
 * stands, and a later run continues from what is stored.
 */
#include "core/usecases/backup/backup_manifest_rekey_use_case.h"

#include <nlohmann/json.hpp>

#include <map>

#include "core/data/adapters/e2e/stream.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/consts/errors.h"
#include "core/data/models/bytes.h"
#include "core/data/models/secret_bytes.h"
#include "core/usecases/backup/backup_key_read_use_case.h"

namespace hollvane::usecases {
using namespace ::hollvane::consts;  // NOLINT: the error values

namespace {

// --- Raw top-level members ---------------------------------------------------

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// The end of the string token that starts at `i` (at its quote).
size_t StringEnd(std::string_view s, size_t i) {
  // Starts past the opening quote and steps over whatever follows a backslash, so the escaped
  // quote in "x\"}" does not end the token. The result is one past the closing quote.
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') ++i;
    else if (s[i] == '"') return i + 1;
  }
  return std::string_view::npos;
}

// The end of the value that starts at `i`; the text is known to be valid.
size_t ValueEnd(std::string_view s, size_t i) {
  if (s[i] == '"') return StringEnd(s, i);
  // A number, true, false or null stays at depth 0 and ends before the comma or the enclosing
  // brace. An object or array ends just past the bracket that brings depth back to 0.
  int depth = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      // Brackets and commas inside a string must not count. The minus one makes up for the loop's
      // own increment.
      i = StringEnd(s, i) - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;
      if (--depth == 0) return i + 1;
    } else if (c == ',' && depth == 0) {
      return i;
    }
  }
  return i;
}

struct RekeyDocument {
  adapters::BackupManifestInfo Info;
  uint32_t Epoch = 0;
  std::string Canonical;  // holds data keys; wiped by the destructor
  std::string Digest;
  ~RekeyDocument() { models::WipeBuffer(Canonical); }
  // The declared destructor would suppress the implicit moves, and declaring the moves deletes the
  // copies, so a document can be handed on but not copied.
  RekeyDocument() = default;
  RekeyDocument(RekeyDocument&&) = default;
  RekeyDocument& operator=(RekeyDocument&&) = default;
};

Result<models::Bytes> ReadStoredManifest(const Context& ctx, adapters::IBackupStorageAdapter& storage,
                                         const std::string& id) {
  if (Error err = ctx.Err()) return err;
  HV_ASSIGN_OR_RETURN(adapters::ClosableByteSource stream, storage.ReadManifest(ctx, id));
  Result<models::Bytes> bytes = ReadSealedManifest(*stream);
  // Not-found would tell the caller that no backup exists, but this ID names a manifest the
  // storage has reported, so an empty one counts as unreadable.
  if (!bytes.ok() && errors::Is(bytes.error(), ErrBackupManifestNotFound)) return ErrBackupDecryption;
  return bytes;
}

// One listed manifest opened and checked against its listing and the keys.
Result<RekeyDocument> ReadRekeyDocument(const Context& ctx, adapters::IBackupStorageAdapter& storage,
                                        const adapters::e2e::IOwnerDocumentAdapter& owner,
                                        const adapters::BackupManifestInfo& info, const BackupKeys& keys,
                                        models::Bytes* sealed_out = nullptr) {
  if (info.ID.empty() || info.Sequence <= 0) return ErrBackupCorrupted;
  HV_ASSIGN_OR_RETURN(models::Bytes sealed, ReadStoredManifest(ctx, storage, info.ID));
  HV_ASSIGN_OR_RETURN(OpenedManifestJSON doc, OpenManifestJSON(owner, sealed, keys.Epochs));
  models::BackupManifest m;
  Error err = m.UnmarshalJSON(doc.JSON);
  // A file listed as sequence 4 whose document says 5 is refused, as is one that names another
  // epoch than the one it opened with.
  if (err || m.AccountID != keys.AccountID || m.Sequence != info.Sequence || m.KeyEpoch != doc.Epoch ||
      m.Version != 1) {
    models::WipeBuffer(doc.JSON);
    return errors::Join(ErrBackupCorrupted, err);
  }
  // Written with the target epoch instead of the document's own, so an old file and its re-sealed
  // copy give the same text and digest.
  Result<std::string> canonical = CanonicalRekeyedJSON(doc.JSON, keys.Master.Epoch);
  models::WipeBuffer(doc.JSON);
  if (!canonical.ok()) return canonical.error();
  RekeyDocument out;
  out.Info = info;
  out.Epoch = doc.Epoch;
  out.Canonical = std::move(*canonical);
  out.Digest = models::HexLower(adapters::primitives::Sha256(models::TextBytes(out.Canonical)));
  if (sealed_out) *sealed_out = std::move(sealed);
  return out;
}

}  // namespace

Result<std::string> CanonicalRekeyedJSON(std::string_view json, uint32_t epoch) {
  // The scan below has no error handling of its own and relies on the text being valid JSON.
  if (!nlohmann::json::accept(json)) return ErrBackupCorrupted;
  size_t i = SkipSpace(json, 0);
  if (i >= json.size() || json[i] != '{') return ErrBackupCorrupted;
  std::map<std::string, std::string_view> members;
  i = SkipSpace(json, i + 1);
  while (i < json.size() && json[i] != '}') {
    const size_t key_end = StringEnd(json, i);
    // The name is decoded, so two spellings of it with different escapes meet in one map entry,
    // where the last value wins.
    std::string name = nlohmann::json::parse(json.substr(i, key_end - i)).get<std::string>();
    i = SkipSpace(json, key_end) + 1;  // past ':'
    i = SkipSpace(json, i);
    const size_t value_end = ValueEnd(json, i);
    members[std::move(name)] = json.substr(i, value_end - i);
    i = SkipSpace(json, value_end);
    if (i < json.size() && json[i] == ',') i = SkipSpace(json, i + 1);
  }
  const std::string epoch_text = std::to_string(epoch);
  // Adds the member when it is absent. The map holds a view of epoch_text, which must outlive the
  // loop below.
  members["key_epoch"] = epoch_text;
  std::string out = "{";
  for (const auto& [name, raw] : members) {
    if (out.size() > 1) out += ',';
    out += nlohmann::json(name).dump();
    out += ':';
    out.append(raw.data(), raw.size());
  }
  out += '}';
  return out;
}

Error BackupManifestRekeyUseCase::Execute(const Context& ctx, const models::AccountKeySet& keys,
                                          const models::MasterKey& master) {
  if (auto* multi = dynamic_cast<adapters::IMultiBackupStorageAdapter*>(d_.storage.get())) {
    // RekeyStorage goes through the journal for each provider; entries moved by the first pass
    // already carry the new epoch and are skipped by the next.
    for (const auto& provider : multi->ActiveProviders(ctx)) {
      if (Error err = RekeyStorage(ctx, *provider, keys, master)) return err;
    }
    return {};
  }
  return RekeyStorage(ctx, *d_.storage, keys, master);
}

Error BackupManifestRekeyUseCase::RekeyStorage(const Context& ctx, adapters::IBackupStorageAdapter& storage,
                                               const models::AccountKeySet& set,
                                               const models::MasterKey& master) const {
  if (Error err = ctx.Err()) return err;
  if (set.PreviousMaster.empty()) return {};
  HV_ASSIGN_OR_RETURN(BackupKeys keys, BackupKeysFromSet(*d_.kek, set, master));
  const uint32_t epoch = keys.Master.Epoch;

  std::vector<adapters::BackupManifestInfo> listed;
  if (Error err = storage.ListManifests(ctx, listed)) return err;
  std::vector<RekeyDocument> docs;
  std::map<std::string, adapters::BackupManifestInfo> current;  // digest to a file sealed under `epoch`
  // Nothing is staged or deleted until all files have been opened and checked, so one bad file
  // stops the run with this storage unchanged.
  for (const auto& info : listed) {
    HV_ASSIGN_OR_RETURN(RekeyDocument doc, ReadRekeyDocument(ctx, storage, *d_.owner, info, keys));
    if (doc.Epoch == epoch) current.emplace(doc.Digest, doc.Info);
    docs.push_back(std::move(doc));
  }

  for (const RekeyDocument& old : docs) {
    if (old.Epoch == epoch) continue;
    HV_ASSIGN_OR_RETURN(RekeyDocument again, ReadRekeyDocument(ctx, storage, *d_.owner, old.Info, keys));
    if (again.Digest != old.Digest) return ErrBackupCorrupted;  // changed since the listing
    // A hit means that a copy exists already, from an earlier run or from an equal old file
    // earlier in this loop, and just the delete remains.
    if (!current.count(old.Digest)) {
      HV_ASSIGN_OR_RETURN(models::Bytes sealed,
                          d_.owner->Encrypt(models::TextBytes(old.Canonical), epoch, keys.Master.Key));
      adapters::e2e::SpanSource source(sealed);
      adapters::BackupManifestInfo staged;
      if (Error err = storage.StageManifest(ctx, old.Info.Sequence, source, static_cast<int64_t>(sealed.size()),
                                            staged))
        return err;
      // ReadRekeyDocument refuses a sequence of 0, so a storage that reports none gets the old
      // file's number.
      if (staged.Sequence == 0) staged.Sequence = old.Info.Sequence;
      models::Bytes stored;
      HV_ASSIGN_OR_RETURN(RekeyDocument copy, ReadRekeyDocument(ctx, storage, *d_.owner, staged, keys, &stored));
      if (stored != sealed || copy.Epoch != epoch || copy.Canonical != old.Canonical) return ErrBackupCorrupted;
      current.emplace(old.Digest, staged);
    }
    // A cancel here leaves both files in place, and the next run finds the copy by its digest.
    if (Error err = ctx.Err()) return err;
    if (Error err = storage.DeleteManifestFile(ctx, old.Info.ID)) return err;
  }

  // Listed afresh, so that a manifest that arrived under an older epoch during the loop is
  // reported instead of left behind.
  listed.clear();
  if (Error err = storage.ListManifests(ctx, listed)) return err;
  for (const auto& info : listed) {
    HV_ASSIGN_OR_RETURN(RekeyDocument doc, ReadRekeyDocument(ctx, storage, *d_.owner, info, keys));
    if (doc.Epoch != epoch) return ErrBackupEpochIncomplete;
  }
  if (Error err = RekeyJournal(ctx, keys)) return err;
  return ctx.Err();
}

Error BackupManifestRekeyUseCase::RekeyJournal(const Context& ctx, const BackupKeys& keys) const {
  if (!d_.state) return {};
  HV_ASSIGN_OR_RETURN(auto entries, d_.state->ByPrefix(ctx, JournalPrefix(keys.AccountID)));
  for (const auto& [key, value] : entries) {
    HV_ASSIGN_OR_RETURN(JournalEntry entry,
                        OpenJournalEntry(*d_.owner, keys.AccountID, key, value, keys.Epochs, /*check_schema=*/true));
    if (entry.Epoch == keys.Master.Epoch) continue;
    HV_ASSIGN_OR_RETURN(std::string sealed, SealJournalEntry(*d_.owner, entry.Object, keys.Master));
    HV_ASSIGN_OR_RETURN(bool replaced, d_.state->CompareAndSet(ctx, key, value, sealed));
    // Entries replaced before this point stay replaced, and a repeated run passes over them by
    // their epoch.
    if (!replaced) return ErrBackupEpochIncomplete;
  }
  return {};
}

}  // namespace hollvane::usecases
