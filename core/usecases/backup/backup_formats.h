// The formats the backup writes and reads, in one place: the keys of one
// backup operation, object names and stored sizes, sealed manifests, the
// upload journal entries and the trusted sequence kept in app_state.
//
//   app_state key                         value
//   "backup_object/<account>/<object id>" base64 of a sealed {"schema":1,"object":{...}}
//   "backup_sequence/<account>"           decimal, never lowered
//
// Manifests and journal entries are owner documents (kind "snapshot") under
// the master key of the epoch they name. Pure functions over their inputs.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/data/adapters/byte_stream.h"
#include "core/data/adapters/e2e/fingerprint_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/models/account.h"
#include "core/data/models/backup_manifest.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/lib/context.h"

namespace hollvane::usecases {

inline constexpr int64_t kMaxSealedManifest = int64_t{128} << 20;
inline constexpr int64_t kMaxManifestJSON = int64_t{512} << 20;

// The key material of one backup operation; in memory only.
struct BackupKeys {
  int64_t AccountID = 0;
  models::MasterKey Master;
  models::Key Name;                         // names objects
  std::map<uint32_t, models::Key> Epochs;   // every master that may open a document
  HV_REDACTED_TEXT(BackupKeys)
};

// Names backup objects: the name key's namer of media objects (kind 1).
std::unique_ptr<adapters::e2e::IObjectNamer> BackupObjectNamer(const adapters::e2e::IObjectIDAdapter& ids,
                                                               const models::Key& name_key);

// The object id of a file: HMAC-SHA256(name key, 0x01 || digest), first 16
// bytes in hex, from BackupObjectNamer. A `hash_text` that is not 64 hex
// digits is replaced by the hex SHA-256 of itself, which is then the digest
// used.
std::string BackupObjectID(adapters::e2e::IObjectNamer& names, std::string& hash_text);

// The name of the same content under one data key: the object id of
// SHA-256("hollvane object of one key" || digest || SHA-256(data key)) in
// place of the digest. Used when the content's first name is held, at some
// provider, by a copy that does not open under this computer's key (another
// computer of the account uploaded the same photo): no other computer can
// come to the same name, since none draws the same key. Readers need
// nothing of it: a record names its object by id. `hash_text` as for
// BackupObjectID.
std::string BackupObjectKeyedID(adapters::e2e::IObjectNamer& names, std::string& hash_text, const models::Key& key);

// The names earlier versions tried, in turn, when the first name was
// taken: the object id of SHA-256("hollvane object variant" || variant as
// 4 bytes big-endian || digest), `variant` 1 to kOldObjectVariants. Any
// computer may come to each of them, so they are only looked up (for an
// upload those versions left unfinished), never taken anew.
inline constexpr uint32_t kOldObjectVariants = 16;
std::string BackupObjectVariantID(adapters::e2e::IObjectNamer& names, std::string& hash_text, uint32_t variant);

// Bytes stored for a plaintext of `size`: a 13-byte header and a 16-byte tag
// per started 64 KiB chunk, at least one.
int64_t EncryptedObjectSize(int64_t size);

// A snapshot of `size` bytes where a reader takes `limit`: FormatError
// "snapshot" "length" joined with the SnapshotTooLargeError that says how
// large the library is.
Error SnapshotTooLarge(int64_t size, int64_t limit, const models::BackupManifest& m);

Result<models::Bytes> SealManifest(const adapters::e2e::IOwnerDocumentAdapter& docs, const models::BackupManifest& m,
                                   const models::MasterKey& master);
// The opened document's JSON (holds data keys: the caller wipes it) and
// the epoch whose key opened it. ErrBackupDecryption when no key opens it,
// joined with ErrBackupOtherAccount when it names an epoch of which there is
// no key or its own key does not unwrap (sealed under other keys), not when
// its body fails (altered).
struct OpenedManifestJSON {
  std::string JSON;
  uint32_t Epoch = 0;
};
Result<OpenedManifestJSON> OpenManifestJSON(const adapters::e2e::IOwnerDocumentAdapter& docs,
                                            std::span<const uint8_t> sealed,
                                            const std::map<uint32_t, models::Key>& epochs);
// The stored manifest read from `src`: at most kMaxSealedManifest bytes
// (more fails with FormatError "snapshot" "length"); an empty one is
// ErrBackupManifestNotFound.
Result<models::Bytes> ReadSealedManifest(adapters::ByteSource& src);
// The manifest and the epoch whose key opened it: OpenManifestJSON's
// errors, or ErrBackupCorrupted joined with the decoding error when it does
// not parse. Read as its text is opened, a piece at a time, so that the
// text is never whole beside the records; a manifest refused on the way is
// read again whole, which gives the refusal its error.
struct OpenedManifest {
  models::BackupManifest Manifest;
  uint32_t Epoch = 0;
};
Result<OpenedManifest> ReadManifest(const adapters::e2e::IOwnerDocumentAdapter& docs,
                                    std::span<const uint8_t> sealed,
                                    const std::map<uint32_t, models::Key>& epochs);
// ReadManifest, and ErrBackupCorrupted when it names another epoch than
// the one that opened it.
Result<models::BackupManifest> OpenManifest(const adapters::e2e::IOwnerDocumentAdapter& docs,
                                            std::span<const uint8_t> sealed,
                                            const std::map<uint32_t, models::Key>& epochs);

// The encoding that decides whether two snapshots differ (key epoch,
// account, objects, payload). Holds data keys: the caller wipes it.
Result<std::string> ComparableState(const models::BackupManifest& m);

std::string JournalKey(int64_t account_id, const std::string& object_id);
std::string JournalPrefix(int64_t account_id);
Result<std::string> SealJournalEntry(const adapters::e2e::IOwnerDocumentAdapter& docs,
                                     const models::BackupObjectRecord& record, const models::MasterKey& master);
// Valid only when it opens, parses, its object's id matches `key` and its
// data key is 32 bytes; `check_schema` also requires schema 1. Returns the
// record and the epoch that opened it.
struct JournalEntry {
  models::BackupObjectRecord Object;
  uint32_t Epoch = 0;
  int64_t Schema = 0;
};
Result<JournalEntry> OpenJournalEntry(const adapters::e2e::IOwnerDocumentAdapter& docs, int64_t account_id,
                                      const std::string& key, const std::string& value,
                                      const std::map<uint32_t, models::Key>& epochs, bool check_schema);

std::string TrustedSequenceKey(int64_t account_id);
// A missing key is 0; text that is not a number fails with the parser's
// error, a negative one with "backup: invalid trusted sequence".
Result<int64_t> ReadTrustedSequence(const Context& ctx, repositories::IAppStateRepository& state, int64_t account_id);

extern const Error ErrBackupInvalidTrustedSequence;  // "backup: invalid trusted sequence"

}  // namespace hollvane::usecases
