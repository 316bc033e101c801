#include "core/usecases/backup/backup_formats.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "core/data/adapters/primitives/sha2.h"
#include "core/data/consts/errors.h"
#include "core/data/models/bytes.h"
#include "core/data/consts/quote.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/json_events.h"
#include "core/data/models/record_json.h"

namespace hollvane::usecases {
using namespace ::hollvane::consts;  // NOLINT: the error values
using nlohmann::ordered_json;

const Error ErrBackupInvalidTrustedSequence = errors::New("backup: invalid trusted sequence");

namespace {

bool DecodeHex32(const std::string& text, std::array<uint8_t, 32>& out) {
  if (text.size() != 64) return false;
  // Every photo of a backup is named through here.
  static constexpr auto kNibble = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
    return t;
  }();
  for (size_t i = 0; i < 32; ++i) {
    const int hi = kNibble[static_cast<unsigned char>(text[2 * i])], lo = kNibble[static_cast<unsigned char>(text[2 * i + 1])];
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

// The digest an object is named by; a hash text that is not one is
// replaced by the hex SHA-256 of itself, whose digest is then used.
std::array<uint8_t, 32> ObjectDigest(std::string& hash_text) {
  std::array<uint8_t, 32> digest{};
  if (!DecodeHex32(hash_text, digest)) {
    digest = adapters::primitives::Sha256({reinterpret_cast<const uint8_t*>(hash_text.data()), hash_text.size()});
    hash_text = models::HexLower(digest);
  }
  return digest;
}

adapters::e2e::DocumentLimits Limits() { return {kMaxSealedManifest, kMaxManifestJSON}; }

// Opening failures as the backup reports them: a key that does not fit is
// "decryption failed"; a size or format fault keeps its own error.
Error OpenFailure(const Error& err) {
  if (errors::As<AuthError>(err)) return errors::Join(ErrBackupDecryption, err);
  if (const auto* f = errors::As<FormatError>(err); f && f->Field == "epoch") return errors::Join(ErrBackupDecryption, err);
  return err;
}

// The document rules, checked on the events of the manifest's reading.
class RulesTap final : public models::JsonEventTap {
 public:
  bool null() override { return rules.null(); }
  bool boolean(bool v) override { return rules.boolean(v); }
  bool number_unsigned(uint64_t v) override { return rules.number_unsigned(v); }
  bool number_integer(int64_t v) override { return rules.number_integer(v); }
  bool number_float(double v, std::string_view t) override { return rules.number_float(v, t); }
  bool string(std::string_view v) override { return rules.string(v); }
  bool key(std::string_view name) override { return rules.key(name); }
  bool start_object() override { return rules.start_object(); }
  bool end_object() override { return rules.end_object(); }
  bool start_array() override { return rules.start_array(); }
  bool end_array() override { return rules.end_array(); }

  adapters::e2e::DocumentChecker rules;
};

// The manifest read as its text is opened, a piece at a time: the text
// is never whole, and no document of it is made. Nothing when anything
// refuses it, the opening, the document rules or the records; the whole
// text is then read again to say why. What the walk does not check of
// the rules is checked here: no byte-order mark. (NUL bytes, UTF-8
// outside the texts and lone surrogates fail the walk itself.)
std::optional<OpenedManifest> StreamManifest(const adapters::e2e::IOwnerDocumentAdapter& docs,
                                             std::span<const uint8_t> sealed,
                                             const std::map<uint32_t, models::Key>& epochs) {
  Result<adapters::e2e::OwnerDocumentText> text = docs.OpenText(sealed, epochs, Limits());
  if (!text.ok()) return std::nullopt;
  bool failed = false;
  std::string head;  // the first bytes, for the byte-order mark
  auto read = [&](char* to, size_t room) -> size_t {
    Result<size_t> n = text->Text->Read({reinterpret_cast<uint8_t*>(to), room});
    if (!n.ok()) {
      failed = true;
      return 0;
    }
    if (head.size() < 3) head.append(to, std::min<size_t>(*n, 3 - head.size()));
    return *n;
  };
  RulesTap tap;
  OpenedManifest out;
  const bool walked = models::backup_manifest_decoding::FromPieces(read, tap, out.Manifest);
  if (!walked || failed || head == "\xEF\xBB\xBF" || !tap.rules.Verdict("snapshot", walked).ok()) {
    return std::nullopt;
  }
  out.Epoch = text->Epoch;
  return out;
}

}  // namespace

std::unique_ptr<adapters::e2e::IObjectNamer> BackupObjectNamer(const adapters::e2e::IObjectIDAdapter& ids,
                                                               const models::Key& name_key) {
  return ids.Namer(name_key, 1);
}

std::string BackupObjectID(adapters::e2e::IObjectNamer& names, std::string& hash_text) {
  const std::array<uint8_t, 32> digest = ObjectDigest(hash_text);
  return names.Name(std::span<const uint8_t, 32>(digest));
}

std::string BackupObjectVariantID(adapters::e2e::IObjectNamer& names, std::string& hash_text, uint32_t variant) {
  const std::array<uint8_t, 32> digest = ObjectDigest(hash_text);
  static constexpr std::string_view kLabel = "hollvane object variant";
  const uint8_t n[4] = {static_cast<uint8_t>(variant >> 24), static_cast<uint8_t>(variant >> 16),
                        static_cast<uint8_t>(variant >> 8), static_cast<uint8_t>(variant)};
  adapters::primitives::Hasher h(adapters::primitives::HashKind::kSha256);
  h.Update(kLabel).Update(std::span<const uint8_t>(n)).Update(std::span<const uint8_t>(digest));
  adapters::primitives::Sha256Digest identifier{};
  h.Finish(identifier);
  return names.Name(std::span<const uint8_t, 32>(identifier));
}

std::string BackupObjectKeyedID(adapters::e2e::IObjectNamer& names, std::string& hash_text, const models::Key& key) {
  const std::array<uint8_t, 32> digest = ObjectDigest(hash_text);
  static constexpr std::string_view kLabel = "hollvane object of one key";
  // The key itself never enters the name, only its digest, under the name key.
  const adapters::primitives::Sha256Digest key_digest = adapters::primitives::Sha256(key.bytes());
  adapters::primitives::Hasher h(adapters::primitives::HashKind::kSha256);
  h.Update(kLabel).Update(std::span<const uint8_t>(digest)).Update(std::span<const uint8_t>(key_digest));
  adapters::primitives::Sha256Digest identifier{};
  h.Finish(identifier);
  return names.Name(std::span<const uint8_t, 32>(identifier));
}

int64_t EncryptedObjectSize(int64_t size) {
  constexpr int64_t kChunk = 65'536;
  int64_t chunks = size <= 0 ? 1 : (size + kChunk - 1) / kChunk;
  return size + 13 + 16 * chunks;
}

Error SnapshotTooLarge(int64_t size, int64_t limit, const models::BackupManifest& m) {
  return errors::Join(errors::Make(FormatError{"snapshot", "length"}),
                      errors::Make(SnapshotTooLargeError{size, limit, static_cast<int64_t>(m.Objects.size())}));
}

Result<models::Bytes> SealManifest(const adapters::e2e::IOwnerDocumentAdapter& docs, const models::BackupManifest& m,
                                   const models::MasterKey& master) {
  // Sealed as it is encoded: a large library's text is tens of megabytes.
  // The encoder keeps the document rules by its making (fixed members, each
  // once, nested a few deep; texts checked as UTF-8 and escaped; numbers
  // finite) but for the schema, which is data and is checked on sealing.
  HV_ASSIGN_OR_RETURN(const size_t size, m.JSONSize());
  // A text past the reading limit could never be opened again.
  if (size > models::kMaxBackupManifestDocument)
    return SnapshotTooLarge(static_cast<int64_t>(size), static_cast<int64_t>(models::kMaxBackupManifestDocument), m);
  return adapters::e2e::EncryptWrittenInMemory(
      docs, m.Schema, [&](const adapters::e2e::DocumentPieces& out) { return m.WriteJSON(out); }, size,
      master.Epoch, master.Key);
}

Result<OpenedManifestJSON> OpenManifestJSON(const adapters::e2e::IOwnerDocumentAdapter& docs,
                                            std::span<const uint8_t> sealed,
                                            const std::map<uint32_t, models::Key>& epochs) {
  Result<adapters::e2e::OwnerDocument> doc = docs.Decrypt(sealed, epochs, Limits());
  if (!doc.ok()) {
    // A manifest whose own key is not ours was sealed by someone else; one
    // whose key opens but whose body fails was ours and was altered.
    const Error& err = doc.error();
    const auto* auth = errors::As<AuthError>(err);
    const auto* format = errors::As<FormatError>(err);
    if ((auth && auth->KeyWrap) || (format && format->Field == "epoch"))
      return errors::Join({ErrBackupDecryption, ErrBackupOtherAccount, err});
    return OpenFailure(err);
  }
  OpenedManifestJSON out;
  out.JSON.assign(reinterpret_cast<const char*>(doc->Doc.JSON.data()), doc->Doc.JSON.size());
  out.Epoch = doc->Epoch;
  models::WipeBuffer(doc->Doc.JSON);
  return out;
}

Result<models::Bytes> ReadSealedManifest(adapters::ByteSource& src) {
  models::Bytes out;
  uint8_t buf[64 << 10];
  for (;;) {
    HV_ASSIGN_OR_RETURN(size_t n, src.Read(buf));
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
    if (static_cast<int64_t>(out.size()) > kMaxSealedManifest) return errors::Make(FormatError{"snapshot", "length"});
  }
  if (out.empty()) return ErrBackupManifestNotFound;
  return out;
}

Result<OpenedManifest> ReadManifest(const adapters::e2e::IOwnerDocumentAdapter& docs,
                                    std::span<const uint8_t> sealed,
                                    const std::map<uint32_t, models::Key>& epochs) {
  if (std::optional<OpenedManifest> m = StreamManifest(docs, sealed, epochs)) return std::move(*m);
  HV_ASSIGN_OR_RETURN(OpenedManifestJSON doc, OpenManifestJSON(docs, sealed, epochs));
  OpenedManifest out;
  Error err = out.Manifest.UnmarshalJSON(doc.JSON);
  models::WipeBuffer(doc.JSON);
  if (err) return errors::Join(ErrBackupCorrupted, err);
  out.Epoch = doc.Epoch;
  return out;
}

Result<models::BackupManifest> OpenManifest(const adapters::e2e::IOwnerDocumentAdapter& docs,
                                            std::span<const uint8_t> sealed,
                                            const std::map<uint32_t, models::Key>& epochs) {
  HV_ASSIGN_OR_RETURN(OpenedManifest opened, ReadManifest(docs, sealed, epochs));
  const models::BackupManifest& m = opened.Manifest;
  if (m.KeyEpoch != opened.Epoch) return errors::WrapWithMessage(ErrBackupCorrupted, "backup: corrupted data or hash mismatch: manifest names epoch " + std::to_string(m.KeyEpoch) + " but opened with " + std::to_string(opened.Epoch));
  return std::move(opened.Manifest);
}

Result<std::string> ComparableState(const models::BackupManifest& m) {
  HV_ASSIGN_OR_RETURN(std::string text, m.MarshalJSON());
  ordered_json full = ordered_json::parse(text);
  models::WipeBuffer(text);
  ordered_json out = ordered_json::object();
  out["key_epoch"] = m.KeyEpoch;
  out["account_id"] = m.AccountID;
  out["objects"] = full["objects"].is_null() ? ordered_json::array() : full["objects"];
  ordered_json payload = full["payload"];
  for (auto& [k, v] : payload.items())
    if (v.is_null()) v = ordered_json::array();
  out["payload"] = payload;
  std::string encoded = out.dump();
  for (auto& o : out["objects"]) models::WipeBuffer(o["dek"].get_ref<std::string&>());
  for (auto& o : full["objects"]) models::WipeBuffer(o["dek"].get_ref<std::string&>());
  return encoded;
}

std::string JournalPrefix(int64_t account_id) { return "backup_object/" + std::to_string(account_id) + "/"; }
std::string JournalKey(int64_t account_id, const std::string& object_id) {
  return JournalPrefix(account_id) + object_id;
}

Result<std::string> SealJournalEntry(const adapters::e2e::IOwnerDocumentAdapter& docs,
                                     const models::BackupObjectRecord& record, const models::MasterKey& master) {
  // The entry is a one-object manifest's object list in spirit; the record's
  // own encoding comes from the manifest codec.
  models::BackupManifest one;
  one.Objects.push_back(record);
  HV_ASSIGN_OR_RETURN(std::string text, one.MarshalJSON());
  ordered_json full = ordered_json::parse(text);
  models::WipeBuffer(text);
  ordered_json doc = ordered_json::object();
  doc["schema"] = 1;
  doc["object"] = full["objects"][0];
  std::string json = doc.dump();
  models::WipeBuffer(full["objects"][0]["dek"].get_ref<std::string&>());
  models::WipeBuffer(doc["object"]["dek"].get_ref<std::string&>());
  Result<models::Bytes> sealed =
      docs.Encrypt({reinterpret_cast<const uint8_t*>(json.data()), json.size()}, master.Epoch, master.Key);
  models::WipeBuffer(json);
  if (!sealed.ok()) return sealed.error();
  return models::record_json::Base64Std(*sealed);
}

Result<JournalEntry> OpenJournalEntry(const adapters::e2e::IOwnerDocumentAdapter& docs, int64_t account_id,
                                      const std::string& key, const std::string& value,
                                      const std::map<uint32_t, models::Key>& epochs, bool check_schema) {
  Result<models::Bytes> raw = models::record_json::DecodeBase64Std(value);
  if (!raw.ok()) return errors::Join(ErrBackupCorrupted, raw.error());
  Result<adapters::e2e::OwnerDocument> doc = docs.Decrypt(*raw, epochs, Limits());
  if (!doc.ok()) return OpenFailure(doc.error());
  std::string text(reinterpret_cast<const char*>(doc->Doc.JSON.data()), doc->Doc.JSON.size());
  models::WipeBuffer(doc->Doc.JSON);
  ordered_json parsed = ordered_json::parse(text, nullptr, false);
  models::WipeBuffer(text);
  if (!parsed.is_object() || !parsed.contains("object") || !parsed["object"].is_object())
    return ErrBackupCorrupted;
  JournalEntry entry;
  entry.Epoch = doc->Epoch;
  entry.Schema = parsed.contains("schema") && parsed["schema"].is_number_integer() ? parsed["schema"].get<int64_t>() : 0;
  if (check_schema && entry.Schema != 1) return ErrBackupCorrupted;
  // Read the record through the manifest codec, so both agree on its form.
  ordered_json wrapper = {{"schema", 1}, {"version", 1}, {"objects", ordered_json::array({parsed["object"]})}};
  std::string wrapped = wrapper.dump();
  models::WipeBuffer(parsed["object"]["dek"].is_string() ? parsed["object"]["dek"].get_ref<std::string&>() : text);
  models::BackupManifest one;
  Error err = one.UnmarshalJSON(wrapped);
  models::WipeBuffer(wrapped);
  if (err || one.Objects.size() != 1) return errors::Join(ErrBackupCorrupted, err);
  entry.Object = std::move(one.Objects[0]);
  if (key != JournalKey(account_id, entry.Object.ID)) return ErrBackupCorrupted;
  if (Result<models::Key> k = entry.Object.GetKey(); !k.ok()) return errors::Join(ErrBackupCorrupted, k.error());
  return entry;
}

std::string TrustedSequenceKey(int64_t account_id) { return "backup_sequence/" + std::to_string(account_id); }

Result<int64_t> ReadTrustedSequence(const Context& ctx, repositories::IAppStateRepository& state, int64_t account_id) {
  HV_ASSIGN_OR_RETURN(repositories::AppStateValue v, state.Get(ctx, TrustedSequenceKey(account_id)));
  if (!v.found || v.value.empty()) return int64_t{0};
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.value.data(), v.value.data() + v.value.size(), n);
  if (ec != std::errc() || end != v.value.data() + v.value.size())
    return errors::New("backup: trusted sequence: invalid number " + Quote(v.value));
  if (n < 0) return ErrBackupInvalidTrustedSequence;
  return n;
}

}  // namespace hollvane::usecases
