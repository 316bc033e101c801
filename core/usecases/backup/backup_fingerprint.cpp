/*
 * Reduces a manifest to a SHA-256 digest in two stages, each of which first checks that its texts
 * and floats can be encoded and returns nothing if not. The payload gets a digest of its own,
 * which is then hashed after the key epoch, the account and the object records. Both stages feed a
 * local writer that frames and buffers the values, so no state outlives a call. The order of the
 * writes is part of the result: moving or adding one changes the digest of unchanged content.
 */
#include "core/usecases/backup/backup_fingerprint.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/data/models/unicode.h"

namespace hollvane::usecases {
namespace {

// Feeds the hasher in large pieces: most members are a few bytes, and one
// update of each would cost more than the hashing.
class FingerprintWriter {
 public:
  FingerprintWriter() : hasher_(adapters::primitives::HashKind::kSha256) {}

  // Eight bytes, lowest first, whatever the machine's own byte order: 258 becomes 02 01 and six
  // zero bytes, -1 becomes eight ff bytes.
  void Int(int64_t v) {
    uint8_t le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    Append(le, sizeof le);
  }
  // The length goes first, so that neighbouring texts cannot trade bytes unseen: "ab", "c" gives
  // lengths 2 and 1, while "a", "bc" gives 1 and 2.
  void Text(std::string_view s) {
    Int(static_cast<int64_t>(s.size()));
    Append(s.data(), s.size());
  }
  // The flag keeps an absent text apart from an empty one: absent is a lone 0, empty is a 1
  // followed by the length 0.
  void MaybeText(const std::optional<std::string>& s) {
    Int(s ? 1 : 0);
    if (s) Text(*s);
  }
  void Floats(const std::vector<float>& values) {
    Int(static_cast<int64_t>(values.size()));
    for (float v : values) {
      const uint32_t bits = std::bit_cast<uint32_t>(v);
      uint8_t le[4];
      for (int i = 0; i < 4; ++i) le[i] = static_cast<uint8_t>(bits >> (8 * i));
      Append(le, sizeof le);
    }
  }
  // Hashes what is still buffered, without which the end of the input would be missing. To be
  // called once, last: used_ is not reset here.
  adapters::primitives::Sha256Digest Finish() {
    hasher_.Update(std::span<const uint8_t>(buf_.data(), used_));
    adapters::primitives::Sha256Digest out{};
    hasher_.Finish(out);
    return out;
  }

 private:
  static constexpr size_t kBuffer = 64 << 10;
  // Empties the buffer first when a piece would not fit: with 65530 bytes held, 8 more would make
  // 65538, past 65536, so the 65530 are hashed and the 8 start the buffer anew. A piece longer
  // than the whole buffer goes straight to the hasher, but only after that flush, so the byte
  // order holds.
  void Append(const void* data, size_t n) {
    if (used_ + n > kBuffer) {
      hasher_.Update(std::span<const uint8_t>(buf_.data(), used_));
      used_ = 0;
      if (n > kBuffer) {
        hasher_.Update(std::span<const uint8_t>(static_cast<const uint8_t*>(data), n));
        return;
      }
    }
    std::memcpy(buf_.data() + used_, data, n);
    used_ += n;
  }

  adapters::primitives::Hasher hasher_;
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(kBuffer);
  size_t used_ = 0;
};


bool Text(const std::string& s) { return models::IsValidUtf8(s); }
bool MaybeText(const std::optional<std::string>& s) { return !s || models::IsValidUtf8(*s); }

// The data key's text is checked too, though the fingerprint leaves it out: the question here is
// whether the record encodes.
bool ObjectsEncode(const std::vector<models::BackupObjectRecord>& objects) {
  for (const models::BackupObjectRecord& o : objects)
    if (!Text(o.ID) || !Text(o.Path) || !models::IsValidUtf8(o.DEK.view()) || !Text(o.Sha256) || !Text(o.MimeType))
      return false;
  return true;
}

bool PayloadEncodes(const models::BackupPayload& p) {
  for (const models::BackupAlbumInfo& a : p.Albums)
    if (!Text(a.Path) || !Text(a.Title) || !MaybeText(a.MarkerID) || !Text(a.CreatedAt)) return false;
  for (const models::BackupPhotoInfo& f : p.Photos)
    if (!Text(f.RelPath) || !Text(f.Filename) || !Text(f.FileHash) || !MaybeText(f.TakenAt) ||
        !MaybeText(f.ScannedAt) || !MaybeText(f.FacesScannedAt))
      return false;
  for (const models::BackupPersonInfo& n : p.People)
    if (!Text(n.LastName) || !Text(n.FirstName) || !Text(n.Patronymic) || !Text(n.MaidenName) || !Text(n.Sex) ||
        !Text(n.Born) || !Text(n.Died) || !Text(n.Birthplace) || !Text(n.Notes) || !Text(n.CreatedAt))
      return false;
  for (const models::BackupFaceInfo& f : p.Faces) {
    if (!Text(f.CreatedAt)) return false;
    // NaN and the infinities have no form as JSON numbers.
    for (float v : f.Embedding)
      if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

bool ManifestEncodes(const models::BackupManifest& m) {
  return Text(m.AppVersion) && Text(m.Handle) && ObjectsEncode(m.Objects) && PayloadEncodes(m.Payload);
}

std::optional<adapters::primitives::Sha256Digest> BackupContentFingerprint(const models::BackupManifest& m) {
  // Neither text is hashed; they are checked because a manifest that cannot be encoded must have
  // no fingerprint.
  if (!Text(m.AppVersion) || !Text(m.Handle)) return std::nullopt;
  const std::optional<adapters::primitives::Sha256Digest> payload = BackupPayloadDigest(m.Payload);
  if (!payload) return std::nullopt;
  return BackupContentFingerprint(m.KeyEpoch, m.AccountID, m.Objects, *payload);
}

std::optional<adapters::primitives::Sha256Digest> BackupContentFingerprint(
    uint32_t key_epoch, int64_t account_id, const std::vector<models::BackupObjectRecord>& objects,
    const adapters::primitives::Sha256Digest& payload) {
  if (!ObjectsEncode(objects)) return std::nullopt;
  FingerprintWriter w;
  w.Int(key_epoch);
  w.Int(account_id);
  w.Int(static_cast<int64_t>(objects.size()));
  for (const models::BackupObjectRecord& o : objects) {
    w.Text(o.ID);
    w.Text(o.Path);
    w.Int(o.Size);
    w.Text(o.Sha256);
    w.Int(o.ModifiedAt);
    w.Text(o.MimeType);
  }
  w.Text(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  return w.Finish();
}

std::optional<adapters::primitives::Sha256Digest> BackupPayloadDigest(const models::BackupPayload& p) {
  if (!PayloadEncodes(p)) return std::nullopt;
  FingerprintWriter w;
  // Each list is preceded by its count, so the end of one list cannot pass for the start of the
  // next.
  w.Int(static_cast<int64_t>(p.Albums.size()));
  for (const models::BackupAlbumInfo& a : p.Albums) {
    w.Int(a.ID);
    w.Text(a.Path);
    w.Text(a.Title);
    w.MaybeText(a.MarkerID);
    w.Text(a.CreatedAt);
  }
  w.Int(static_cast<int64_t>(p.Photos.size()));
  for (const models::BackupPhotoInfo& f : p.Photos) {
    w.Int(f.ID);
    w.Int(f.AlbumID);
    w.Text(f.RelPath);
    w.Text(f.Filename);
    w.Int(f.Width);
    w.Int(f.Height);
    w.Text(f.FileHash);
    w.MaybeText(f.TakenAt);
    w.MaybeText(f.ScannedAt);
    w.MaybeText(f.FacesScannedAt);
  }
  w.Int(static_cast<int64_t>(p.People.size()));
  for (const models::BackupPersonInfo& n : p.People) {
    w.Int(n.ID);
    for (const std::string* s : {&n.LastName, &n.FirstName, &n.Patronymic, &n.MaidenName, &n.Sex, &n.Born, &n.Died})
      w.Text(*s);
    w.Int(n.Deceased ? 1 : 0);
    w.Text(n.Birthplace);
    w.Text(n.Notes);
    w.Text(n.CreatedAt);
  }
  w.Int(static_cast<int64_t>(p.Faces.size()));
  for (const models::BackupFaceInfo& f : p.Faces) {
    w.Int(f.ID);
    w.Int(f.PhotoID);
    // As with an optional text, a flag goes first, so an unnamed face differs from one whose
    // person id is 0.
    w.Int(f.PersonID ? 1 : 0);
    if (f.PersonID) w.Int(*f.PersonID);
    for (int v : {f.X, f.Y, f.W, f.H}) w.Int(v);
    w.Floats(f.Embedding);
    w.Text(f.CreatedAt);
  }
  w.Int(static_cast<int64_t>(p.FaceRejections.size()));
  for (const models::BackupFaceRejectionPair& r : p.FaceRejections) {
    w.Int(r.FaceID);
    w.Int(r.PersonID);
  }
  return w.Finish();
}

// A plain digest of the bytes, with no lengths added, so it can be taken without opening the
// manifest.
adapters::primitives::Sha256Digest SealedManifestDigest(std::span<const uint8_t> sealed) {
  // Tens of megabytes for a large library: OpenSSL's hasher, not the
  // one-shot digest meant for short texts.
  adapters::primitives::Hasher h(adapters::primitives::HashKind::kSha256);
  h.Update(sealed);
  adapters::primitives::Sha256Digest out{};
  h.Finish(out);
  return out;
}

}  // namespace hollvane::usecases
