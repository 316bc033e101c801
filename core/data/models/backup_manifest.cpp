/*
 * Writes and reads the backup manifest and the small progress, preview and restore records.
 * PutManifest is the one walk behind counting, streaming and building the manifest's text. Reading
 * has two ways to the same record: ManifestEvents fills it from parser events, and GetManifest
 * goes through a parsed document, which UnmarshalJSON falls back on for the error text. A new
 * manifest member therefore has to go into the Put function, the Get function, the member table
 * and ManifestField together. The small records use OrderedJson and Decode.
 */
#include "core/data/models/backup_manifest.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>

#include "core/data/models/json_events.h"
#include "core/data/models/record_json.h"

namespace hollvane::models {

using record_json::Json;
using record_json::OrderedJson;
using record_json::Reader;

// --- Object keys and kinds ------------------------------------------------------

Result<Key> BackupObjectRecord::GetKey() const {
  // DEK holds base64 text. The decoded bytes are a bare copy of the key, so both ways out below
  // wipe them.
  Result<Bytes> decoded = record_json::DecodeBase64Std(DEK.view());
  if (!decoded.ok()) return decoded.error();
  Bytes raw = std::move(decoded).value();
  if (raw.size() != Key::kSize) {
    WipeBuffer(raw);
    return errors::New("backup: dek must be 32 bytes");
  }
  // The span has a fixed extent and does not check the length itself, so the size test above must
  // come first.
  Key key(std::span<const uint8_t, Key::kSize>(raw.data(), Key::kSize));
  WipeBuffer(raw);
  return key;
}

// The base64 text is as secret as the key, so the temporary string is wiped once DEK has been made
// from it.
void BackupObjectRecord::SetKey(const Key& key) {
  std::string text = record_json::Base64Std(key.bytes());
  DEK = SecretBytes(text);
  WipeBuffer(text);
}

// Goes by the extension of the last path part, ignoring ASCII case. "a/Clip.MP4" counts as a
// video; in "a.mp4/readme" the last dot lies before the slash, so the name has no extension and
// the answer is false.
bool BackupObjectRecord::IsVideo() const {
  static constexpr std::string_view kVideo[] = {".3gp", ".avi", ".m4v", ".mkv", ".mov", ".mp4", ".webm"};
  const size_t slash = Path.rfind('/');
  const size_t dot = Path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const std::string_view ext = std::string_view(Path).substr(dot);
  // `lower` must already be in lower case, as the entries of kVideo are. Folding A to Z by hand
  // keeps the result independent of the locale.
  auto same = [](std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
      if (c != lower[i]) return false;
    }
    return true;
  };
  for (std::string_view v : kVideo) {
    if (same(ext, v)) return true;
  }
  return false;
}

// --- Restore summaries ------------------------------------------------------------

bool BackupRestoreStats::Changed() const {
  // Skipped files and downloaded bytes don't count, so a restore that only skipped files reports
  // no change. One sum is enough as long as no counter is negative.
  return RestoredAlbums + RestoredPhotos + RestoredPeople + UpdatedPeople + RestoredFaces +
             RestoredFaceRejections + DownloadedFiles >
         0;
}

int64_t BackupRestoreStats::CompletedFiles() const {
  int64_t n = 0;
  for (const BackupRestoreFileResult& f : Files) {
    // A file counts as completed when its Err holds no error, so Files must be filled before this
    // is asked.
    if (!f.Err) ++n;
  }
  return n;
}

// --- JSON ---------------------------------------------------------------------------

namespace {

// --- The manifest's text, written as it goes ---------------------------------------

using record_json::Writer;

// An absent value leaves the member out while an empty string is written as "", so the two stay
// distinct after reading.
void OptionalText(Writer& w, std::string_view name, const std::optional<std::string>& v) {
  if (v) w.Key(name).String(*v);
}

// The key goes out in the base64 form it is stored in, which makes the whole manifest text secret.
void PutObject(Writer& w, const BackupObjectRecord& o) {
  w.BeginObject();
  w.Key("id").String(o.ID).Key("path").String(o.Path).Key("dek").String(o.DEK.view());
  w.Key("size").Int(o.Size).Key("sha256").String(o.Sha256).Key("modified_at").Int(o.ModifiedAt);
  if (!o.MimeType.empty()) w.Key("mime_type").String(o.MimeType);
  w.EndObject();
}

void PutAlbum(Writer& w, const BackupAlbumInfo& a) {
  w.BeginObject().Key("id").Int(a.ID).Key("path").String(a.Path).Key("title").String(a.Title);
  OptionalText(w, "marker_id", a.MarkerID);
  // Empty text is left out here, and a missing member leaves the field at its empty default, so
  // the round trip gives the same record.
  if (!a.CreatedAt.empty()) w.Key("created_at").String(a.CreatedAt);
  w.EndObject();
}

void PutPhoto(Writer& w, const BackupPhotoInfo& p) {
  w.BeginObject().Key("id").Int(p.ID).Key("album_id").Int(p.AlbumID).Key("rel_path").String(p.RelPath);
  w.Key("filename").String(p.Filename).Key("width").Int(p.Width).Key("height").Int(p.Height);
  w.Key("file_hash").String(p.FileHash);
  OptionalText(w, "taken_at", p.TakenAt);
  OptionalText(w, "scanned_at", p.ScannedAt);
  OptionalText(w, "faces_scanned_at", p.FacesScannedAt);
  w.EndObject();
}

void PutPerson(Writer& w, const BackupPersonInfo& p) {
  w.BeginObject().Key("id").Int(p.ID).Key("last_name").String(p.LastName).Key("first_name").String(p.FirstName);
  w.Key("patronymic").String(p.Patronymic).Key("maiden_name").String(p.MaidenName).Key("sex").String(p.Sex);
  w.Key("born").String(p.Born).Key("died").String(p.Died).Key("deceased").Bool(p.Deceased);
  w.Key("birthplace").String(p.Birthplace).Key("notes").String(p.Notes);
  // The one person field that is left out when empty; the others are written as "" so that the
  // record keeps its full set of members.
  if (!p.CreatedAt.empty()) w.Key("created_at").String(p.CreatedAt);
  w.EndObject();
}

// An embedding value is written with the fewest digits that read back to
// the same float32, as a double.
Error PutFace(Writer& w, const BackupFaceInfo& f) {
  w.BeginObject().Key("id").Int(f.ID).Key("photo_id").Int(f.PhotoID);
  if (f.PersonID) w.Key("person_id").Int(*f.PersonID);
  w.Key("x").Int(f.X).Key("y").Int(f.Y).Key("w").Int(f.W).Key("h").Int(f.H);
  w.Key("embedding").BeginArray();
  for (float v : f.Embedding) {
    // JSON has no form for NaN or infinity. Returning here leaves the text cut off inside the
    // array, so the caller has to discard what was written.
    if (!std::isfinite(v)) return errors::New("backup manifest: embedding value is not finite");
    char buf[32];
    // One byte is held back for the terminator strtod needs. For 0.1f the shortest text is "0.1",
    // which reads back as the double 0.1; widening the float directly would give
    // 0.10000000149011612 and a longer manifest.
    auto [end, ec] = std::to_chars(buf, buf + sizeof(buf) - 1, v);
    if (ec != std::errc()) return errors::New("backup manifest: embedding value does not format");
    *end = '\0';
    w.Double(std::strtod(buf, nullptr));
  }
  w.EndArray();
  if (!f.CreatedAt.empty()) w.Key("created_at").String(f.CreatedAt);
  w.EndObject();
  return Error();
}

void PutRejection(Writer& w, const BackupFaceRejectionPair& r) {
  w.BeginObject().Key("face_id").Int(r.FaceID).Key("person_id").Int(r.PersonID).EndObject();
}

// For elements whose Put function can't fail: its result is ignored. Faces return an Error and so
// get a loop of their own in PutManifest.
template <class T, class Put>
void PutList(Writer& w, std::string_view name, const std::vector<T>& items, Put put) {
  w.Key(name).BeginArray();
  for (const T& item : items) put(w, item);
  w.EndArray();
}

// The only place that fixes the manifest's layout and member order. Stops at the first face that
// can't be written and returns its error, leaving the text incomplete.
Error PutManifest(Writer& w, const BackupManifest& m) {
  w.BeginObject().Key("schema").Int(m.Schema).Key("version").Int(m.Version).Key("sequence").Int(m.Sequence);
  w.Key("created_at").Int(m.CreatedAt).Key("app_version").String(m.AppVersion).Key("key_epoch").Uint(m.KeyEpoch);
  // An account id of 0 and an empty handle mean there is nothing to record, so the members are
  // left out.
  if (m.AccountID != 0) w.Key("account_id").Int(m.AccountID);
  if (!m.Handle.empty()) w.Key("handle").String(m.Handle);
  w.Key("media_summary").BeginObject();
  w.Key("total_photos").Int(m.MediaSummary.TotalPhotos).Key("total_videos").Int(m.MediaSummary.TotalVideos);
  w.Key("total_bytes").Int(m.MediaSummary.TotalBytes).EndObject();
  PutList(w, "objects", m.Objects, PutObject);
  const BackupPayload& p = m.Payload;
  w.Key("payload").BeginObject();
  PutList(w, "albums", p.Albums, PutAlbum);
  PutList(w, "photos", p.Photos, PutPhoto);
  PutList(w, "people", p.People, PutPerson);
  w.Key("faces").BeginArray();
  // The macro returns from PutManifest itself when a face fails, so the remaining members are not
  // written.
  for (const BackupFaceInfo& f : p.Faces) HV_RETURN_IF_ERROR(PutFace(w, f));
  w.EndArray();
  PutList(w, "face_rejections", p.FaceRejections, PutRejection);
  w.EndObject().EndObject();
  return w.Finish();
}

void GetObject(Reader& in, BackupObjectRecord& o) {
  in.String("id", o.ID);
  in.String("path", o.Path);
  // Reader fills a plain string, so the key text passes through one and is wiped as soon as the
  // SecretBytes exists.
  std::string dek;
  in.String("dek", dek);
  o.DEK = SecretBytes(dek);
  WipeBuffer(dek);
  in.Int64("size", o.Size);
  in.String("sha256", o.Sha256);
  in.Int64("modified_at", o.ModifiedAt);
  in.String("mime_type", o.MimeType);
}

void GetAlbum(Reader& in, BackupAlbumInfo& a) {
  in.Int64("id", a.ID);
  in.String("path", a.Path);
  in.String("title", a.Title);
  in.OptionalString("marker_id", a.MarkerID);
  in.String("created_at", a.CreatedAt);
}

void GetPhoto(Reader& in, BackupPhotoInfo& p) {
  in.Int64("id", p.ID);
  in.Int64("album_id", p.AlbumID);
  in.String("rel_path", p.RelPath);
  in.String("filename", p.Filename);
  in.Int("width", p.Width);
  in.Int("height", p.Height);
  in.String("file_hash", p.FileHash);
  in.OptionalString("taken_at", p.TakenAt);
  in.OptionalString("scanned_at", p.ScannedAt);
  in.OptionalString("faces_scanned_at", p.FacesScannedAt);
}

void GetPerson(Reader& in, BackupPersonInfo& p) {
  in.Int64("id", p.ID);
  in.String("last_name", p.LastName);
  in.String("first_name", p.FirstName);
  in.String("patronymic", p.Patronymic);
  in.String("maiden_name", p.MaidenName);
  in.String("sex", p.Sex);
  in.String("born", p.Born);
  in.String("died", p.Died);
  in.Bool("deceased", p.Deceased);
  in.String("birthplace", p.Birthplace);
  in.String("notes", p.Notes);
  in.String("created_at", p.CreatedAt);
}

void GetFace(Reader& in, BackupFaceInfo& f) {
  in.Int64("id", f.ID);
  in.Int64("photo_id", f.PhotoID);
  in.OptionalInt64("person_id", f.PersonID);
  in.Int("x", f.X);
  in.Int("y", f.Y);
  in.Int("w", f.W);
  in.Int("h", f.H);
  // Appends to whatever is there, so the face must arrive with an empty embedding; GetList sees to
  // that with a new item for each element.
  in.Array("embedding", [&](const Json& element, Reader& parent) {
    float v = 0;
    parent.ElementFloat(element, v);
    f.Embedding.push_back(v);
  });
  in.String("created_at", f.CreatedAt);
}

void GetRejection(Reader& in, BackupFaceRejectionPair& r) {
  in.Int64("face_id", r.FaceID);
  in.Int64("person_id", r.PersonID);
}

// Builds each element apart and then moves it into the list, which keeps the document's order.
// `get` is the record's own Get function, called on the element's object.
template <class T>
void GetList(Reader& in, std::string_view name, std::vector<T>& items, void (*get)(Reader&, T&)) {
  in.Array(name, [&](const Json& element, Reader& parent) {
    T item{};
    parent.ElementObject(element, [&](Reader& r) { get(r, item); });
    items.push_back(std::move(item));
  });
}

void GetPayload(Reader& in, BackupPayload& p) {
  GetList(in, "albums", p.Albums, GetAlbum);
  GetList(in, "photos", p.Photos, GetPhoto);
  GetList(in, "people", p.People, GetPerson);
  GetList(in, "faces", p.Faces, GetFace);
  GetList(in, "face_rejections", p.FaceRejections, GetRejection);
}

// Expects a default record, which Decode supplies. Ranges and types are left to the Reader's typed
// calls, and ManifestEvents has to accept and refuse the same values.
void GetManifest(Reader& in, BackupManifest& m) {
  in.Int("schema", m.Schema);
  in.Int("version", m.Version);
  in.Int64("sequence", m.Sequence);
  in.Int64("created_at", m.CreatedAt);
  in.String("app_version", m.AppVersion);
  in.Uint32("key_epoch", m.KeyEpoch);
  in.Int64("account_id", m.AccountID);
  in.String("handle", m.Handle);
  in.Object("media_summary", [&](Reader& s) {
    s.Int64("total_photos", m.MediaSummary.TotalPhotos);
    s.Int64("total_videos", m.MediaSummary.TotalVideos);
    s.Int64("total_bytes", m.MediaSummary.TotalBytes);
  });
  GetList(in, "objects", m.Objects, GetObject);
  in.Object("payload", [&](Reader& p) { GetPayload(p, m.Payload); });
}

// --- The manifest straight from the parser's events ---------------------------------

namespace manifest_events {

// How a member is read: as the document reader above reads it.
enum class ManifestValue : uint8_t { kInt64, kInt, kUint32, kBool, kString, kOptionalString, kOptionalInt64, kDek, kObject, kList };
// What a container holds: a record, a list (of records or of floats), or
// an unknown member's value, which is only checked.
enum class ManifestShape : uint8_t { kManifest, kSummary, kPayload, kObject, kAlbum, kPhoto, kPerson, kFace, kRejection, kFloat, kList, kSkipped };

// One row of a record's table. Its index is used three times: to find the field in ManifestField,
// as the bit in Frame::seen, and as Frame::member. `value` must name the field's exact type,
// because the field is written through a void pointer: kInt64 on an int field would write 8 bytes
// over 4.
struct ManifestMember {
  std::string_view name;
  ManifestValue value;
  ManifestShape inner = ManifestShape::kSkipped;  // a nested object's shape, a list's elements'
};

using V = ManifestValue;
using S = ManifestShape;
// In the order ManifestField gives their fields.
constexpr ManifestMember kManifestMembers[] = {
    {"schema", V::kInt}, {"version", V::kInt}, {"sequence", V::kInt64}, {"created_at", V::kInt64},
    {"app_version", V::kString}, {"key_epoch", V::kUint32}, {"account_id", V::kInt64}, {"handle", V::kString},
    {"media_summary", V::kObject, S::kSummary}, {"objects", V::kList, S::kObject}, {"payload", V::kObject, S::kPayload}};
constexpr ManifestMember kSummaryMembers[] = {
    {"total_photos", V::kInt64}, {"total_videos", V::kInt64}, {"total_bytes", V::kInt64}};
constexpr ManifestMember kPayloadMembers[] = {
    {"albums", V::kList, S::kAlbum}, {"photos", V::kList, S::kPhoto}, {"people", V::kList, S::kPerson},
    {"faces", V::kList, S::kFace}, {"face_rejections", V::kList, S::kRejection}};
// The dek row has a kind of its own because its field is a SecretBytes; as kString it would be
// written through the wrong pointer type.
constexpr ManifestMember kObjectMembers[] = {
    {"id", V::kString}, {"path", V::kString}, {"dek", V::kDek}, {"size", V::kInt64},
    {"sha256", V::kString}, {"modified_at", V::kInt64}, {"mime_type", V::kString}};
constexpr ManifestMember kAlbumMembers[] = {
    {"id", V::kInt64}, {"path", V::kString}, {"title", V::kString}, {"marker_id", V::kOptionalString},
    {"created_at", V::kString}};
constexpr ManifestMember kPhotoMembers[] = {
    {"id", V::kInt64}, {"album_id", V::kInt64}, {"rel_path", V::kString}, {"filename", V::kString},
    {"width", V::kInt}, {"height", V::kInt}, {"file_hash", V::kString}, {"taken_at", V::kOptionalString},
    {"scanned_at", V::kOptionalString}, {"faces_scanned_at", V::kOptionalString}};
// The longest table, with 12 rows. Frame::seen has 32 bits, so a table may grow to 32 rows before
// the repeat check needs a wider mask.
constexpr ManifestMember kPersonMembers[] = {
    {"id", V::kInt64}, {"last_name", V::kString}, {"first_name", V::kString}, {"patronymic", V::kString},
    {"maiden_name", V::kString}, {"sex", V::kString}, {"born", V::kString}, {"died", V::kString},
    {"deceased", V::kBool}, {"birthplace", V::kString}, {"notes", V::kString}, {"created_at", V::kString}};
// The kFloat element shape is what sends the numbers of an embedding to Float instead of to a
// member of the face.
constexpr ManifestMember kFaceMembers[] = {
    {"id", V::kInt64}, {"photo_id", V::kInt64}, {"person_id", V::kOptionalInt64}, {"x", V::kInt}, {"y", V::kInt},
    {"w", V::kInt}, {"h", V::kInt}, {"embedding", V::kList, S::kFloat}, {"created_at", V::kString}};
constexpr ManifestMember kRejectionMembers[] = {{"face_id", V::kInt64}, {"person_id", V::kInt64}};

// Shapes without a table give an empty span, so within a skipped object each name is handled as an
// unknown one.
std::span<const ManifestMember> MembersOf(ManifestShape shape) {
  switch (shape) {
    case S::kManifest: return kManifestMembers;
    case S::kSummary: return kSummaryMembers;
    case S::kPayload: return kPayloadMembers;
    case S::kObject: return kObjectMembers;
    case S::kAlbum: return kAlbumMembers;
    case S::kPhoto: return kPhotoMembers;
    case S::kPerson: return kPersonMembers;
    case S::kFace: return kFaceMembers;
    case S::kRejection: return kRejectionMembers;
    default: return {};
  }
}

// Where the `member`th member of a record of `shape` goes.
void* ManifestField(ManifestShape shape, void* record, size_t member) {
  // The casts are unchecked: `record` must really be of the type `shape` names, and `member` must
  // be below that table's length. Each `at` array repeats the order of its member table, so a row
  // moved in one of them alone sends a value to the wrong field.
  switch (shape) {
    case S::kManifest: {
      auto& m = *static_cast<BackupManifest*>(record);
      void* const at[] = {&m.Schema, &m.Version, &m.Sequence, &m.CreatedAt, &m.AppVersion, &m.KeyEpoch,
                          &m.AccountID, &m.Handle, &m.MediaSummary, &m.Objects, &m.Payload};
      return at[member];
    }
    case S::kSummary: {
      auto& s = *static_cast<BackupMediaSummary*>(record);
      void* const at[] = {&s.TotalPhotos, &s.TotalVideos, &s.TotalBytes};
      return at[member];
    }
    case S::kPayload: {
      auto& p = *static_cast<BackupPayload*>(record);
      void* const at[] = {&p.Albums, &p.Photos, &p.People, &p.Faces, &p.FaceRejections};
      return at[member];
    }
    case S::kObject: {
      auto& o = *static_cast<BackupObjectRecord*>(record);
      void* const at[] = {&o.ID, &o.Path, &o.DEK, &o.Size, &o.Sha256, &o.ModifiedAt, &o.MimeType};
      return at[member];
    }
    case S::kAlbum: {
      auto& a = *static_cast<BackupAlbumInfo*>(record);
      void* const at[] = {&a.ID, &a.Path, &a.Title, &a.MarkerID, &a.CreatedAt};
      return at[member];
    }
    case S::kPhoto: {
      auto& p = *static_cast<BackupPhotoInfo*>(record);
      void* const at[] = {&p.ID, &p.AlbumID, &p.RelPath, &p.Filename, &p.Width, &p.Height, &p.FileHash,
                          &p.TakenAt, &p.ScannedAt, &p.FacesScannedAt};
      return at[member];
    }
    case S::kPerson: {
      auto& p = *static_cast<BackupPersonInfo*>(record);
      void* const at[] = {&p.ID, &p.LastName, &p.FirstName, &p.Patronymic, &p.MaidenName, &p.Sex,
                          &p.Born, &p.Died, &p.Deceased, &p.Birthplace, &p.Notes, &p.CreatedAt};
      return at[member];
    }
    case S::kFace: {
      auto& f = *static_cast<BackupFaceInfo*>(record);
      void* const at[] = {&f.ID, &f.PhotoID, &f.PersonID, &f.X, &f.Y, &f.W, &f.H, &f.Embedding, &f.CreatedAt};
      return at[member];
    }
    case S::kRejection: {
      auto& r = *static_cast<BackupFaceRejectionPair*>(record);
      void* const at[] = {&r.FaceID, &r.PersonID};
      return at[member];
    }
    // Lists and skipped values have no fields. Known gives null for them, so Field isn't asked for
    // one.
    default: return nullptr;
  }
}

// A new element at the end of a list of records of `shape`.
template <class T>
void* AppendTo(void* list) {
  // The pointer lasts until the list grows again. That is long enough, since the next element is
  // added only after the frame of this one has closed.
  return &static_cast<std::vector<T>*>(list)->emplace_back();
}
void* AppendRecord(ManifestShape shape, void* list) {
  switch (shape) {
    case S::kObject: return AppendTo<BackupObjectRecord>(list);
    case S::kAlbum: return AppendTo<BackupAlbumInfo>(list);
    case S::kPhoto: return AppendTo<BackupPhotoInfo>(list);
    case S::kPerson: return AppendTo<BackupPersonInfo>(list);
    case S::kFace: return AppendTo<BackupFaceInfo>(list);
    case S::kRejection: return AppendTo<BackupFaceRejectionPair>(list);
    default: return nullptr;
  }
}

// Fills a manifest from the parser's events, without a document in memory.
// It takes only what the document reader takes, to the same records, and
// declines at the first thing it would refuse, which then reads the
// document to say why: the parse rules (no repeated member at any depth,
// at most record_json::kMaxDepth containers deep), a member of the wrong
// type or range, an element that is no object (no number in an
// embedding). Unknown members are checked as the parse checks them and
// left out; a null leaves its field as it is.
class ManifestEvents {
 public:
  // The manifest is filled while events arrive, so after a refusal it is left partly filled.
  // Callers pass a local one and move it out on success.
  explicit ManifestEvents(BackupManifest& into) : root_(&into) {}

  // A null is accepted as the value of any member, known or not, and writes nothing. The document
  // itself and the elements of a known list can't be null.
  bool null() {
    if (frames_.empty()) return false;
    const Frame& f = frames_.back();
    return f.shape != S::kList;  // an element is an object or a number
  }
  // The scalar handlers work alike: a known member must have the matching kind, and anything else
  // goes to Unknown, which accepts it only where a skipped value may stand. Returning false
  // declines the document.
  bool boolean(bool v) {
    const ManifestMember* m = Known();
    if (m == nullptr) return Unknown();
    if (m->value != V::kBool) return false;
    *static_cast<bool*>(Field()) = v;
    return true;
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    if (InFloats()) return Float(static_cast<double>(v));
    const ManifestMember* m = Known();
    if (m == nullptr) return Unknown();
    // 9223372036854775808 is one above the int64 maximum. It is passed on as having no signed
    // form, so an int64 member refuses it instead of storing a negative number.
    const bool fits = v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return Integer(*m, fits ? std::optional<int64_t>(static_cast<int64_t>(v)) : std::nullopt, v);
  }
  bool number_integer(Json::number_integer_t v) {
    if (InFloats()) return Float(static_cast<double>(v));
    const ManifestMember* m = Known();
    if (m == nullptr) return Unknown();
    // The mirror case: -1 has no unsigned form, so key_epoch refuses it, while a signed member
    // takes it.
    return Integer(*m, v, v < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(v)));
  }
  // No member takes a number written as a fraction: 3.0 is refused for width, though an embedding
  // accepts it. Under an unknown member it is passed over.
  bool number_float(double v, std::string_view) {
    if (InFloats()) return Float(v);
    return Known() == nullptr && Unknown();
  }
  bool string(std::string_view v) {
    const ManifestMember* m = Known();
    if (m == nullptr) return Unknown();
    switch (m->value) {
      case V::kString: static_cast<std::string*>(Field())->assign(v); return true;
      case V::kOptionalString: static_cast<std::optional<std::string>*>(Field())->emplace(v); return true;
      case V::kDek: *static_cast<SecretBytes*>(Field()) = SecretBytes(v); return true;
      default: return false;
    }
  }

  bool start_object() {
    if (frames_.empty()) return Open(S::kManifest, root_);
    const Frame& f = frames_.back();
    // The record joins its list before its members are read and is filled in place. An object
    // inside an embedding is refused before AppendRecord is reached.
    if (f.shape == S::kList) return f.element != S::kFloat && Open(f.element, AppendRecord(f.element, f.at));
    const ManifestMember* m = Known();
    // An unknown object still gets a frame, so that its names are checked for repeats and its
    // depth counts towards the limit.
    if (m == nullptr) return Unknown() && Open(S::kSkipped, nullptr);
    return m->value == V::kObject && Open(m->inner, Field());
  }
  bool start_array() {
    // Neither the document nor an element of a known list may be an array. Arrays nested in an
    // unknown value pass, because their parent's shape is kSkipped.
    if (frames_.empty() || frames_.back().shape == S::kList) return false;
    const ManifestMember* m = Known();
    if (m == nullptr) return Unknown() && Open(S::kSkipped, nullptr);
    if (m->value != V::kList || !Open(S::kList, Field())) return false;
    // Set after Open, which resets `element`, and through frames_.back(), which is now the new
    // list's frame.
    frames_.back().element = m->inner;
    return true;
  }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(std::string_view name) {
    Frame& f = frames_.back();
    const std::span<const ManifestMember> members = MembersOf(f.shape);
    // Members mostly come in the order they are written: the next one first.
    size_t i = f.member + 1 < members.size() ? f.member + 1 : 0;
    // Goes round the table once at most. After "path" in an object record, a "size" is compared
    // with "dek" first and then found; a name from an earlier row is reached by wrapping to the
    // start.
    for (size_t tried = 0; tried < members.size(); ++tried, i = i + 1 < members.size() ? i + 1 : 0) {
      if (members[i].name != name) continue;
      if (f.seen & (uint32_t{1} << i)) return false;  // repeated
      f.seen |= uint32_t{1} << i;
      f.member = i;
      return true;
    }
    // Unknown names are remembered as well, since a repeated one must also decline the document.
    // In a skipped object that covers all its names.
    if (std::find(f.others.begin(), f.others.end(), name) != f.others.end()) return false;
    f.others.emplace_back(name);
    f.member = kUnknown;
    return true;
  }

 private:
  // The largest size_t, so `member + 1` wraps to 0 in key: in a new record, or after an unknown
  // member, the search starts at the first row.
  static constexpr size_t kUnknown = static_cast<size_t>(-1);
  // One open container. `at` points into the manifest being filled and is null for a skipped
  // value; `element` matters for lists, while the last three members serve records and skipped
  // objects.
  struct Frame {
    ManifestShape shape = S::kSkipped;
    ManifestShape element = S::kSkipped;  // a list's
    void* at = nullptr;                   // the record or the list
    uint32_t seen = 0;                    // a record's known members met
    size_t member = kUnknown;             // whose value comes next
    std::vector<std::string> others;      // the other member names met
  };

  // The known member whose value comes next, or null (unknown, or inside
  // an unknown member's value).
  const ManifestMember* Known() const {
    if (frames_.empty()) return nullptr;
    const Frame& f = frames_.back();
    // The order matters: the table may be indexed only once `member` is known to be a row and the
    // shape to have a table.
    if (f.member == kUnknown || f.shape == S::kSkipped || f.shape == S::kList) return nullptr;
    return &MembersOf(f.shape)[f.member];
  }
  // A value that is not a known member's: only where one may be.
  bool Unknown() const {
    if (frames_.empty()) return false;
    const Frame& f = frames_.back();
    // True inside a skipped value and for the value of an unknown name. False directly in a known
    // list, which is how a string or boolean element gets refused.
    return f.shape == S::kSkipped || (f.shape != S::kList && f.member == kUnknown);
  }
  // To be called only after Known has given a member, since `member` indexes the field array
  // without a check.
  void* Field() const {
    const Frame& f = frames_.back();
    return ManifestField(f.shape, f.at, f.member);
  }
  bool InFloats() const { return !frames_.empty() && frames_.back().shape == S::kList && frames_.back().element == S::kFloat; }

  // An integer as signed `s` and as unsigned `u`, each absent where it
  // does not fit.
  bool Integer(const ManifestMember& m, std::optional<int64_t> s, std::optional<uint64_t> u) {
    switch (m.value) {
      case V::kInt64:
        if (!s) return false;
        *static_cast<int64_t*>(Field()) = *s;
        return true;
      case V::kOptionalInt64:
        if (!s) return false;
        *static_cast<std::optional<int64_t>*>(Field()) = *s;
        return true;
      case V::kInt:
        // 3000000000 fits an int64 but not a 32-bit int, so as a width it is refused instead of
        // being cut down.
        if (!s || *s < std::numeric_limits<int>::min() || *s > std::numeric_limits<int>::max()) return false;
        *static_cast<int*>(Field()) = static_cast<int>(*s);
        return true;
      case V::kUint32:
        // key_epoch takes values up to 4294967295; 4294967296 and any negative number decline the
        // document.
        if (!u || *u > std::numeric_limits<uint32_t>::max()) return false;
        *static_cast<uint32_t*>(Field()) = static_cast<uint32_t>(*u);
        return true;
      default: return false;
    }
  }
  // The limit, 2^128 - 2^103, is halfway between the largest float, 2^128 - 2^104, and 2^128. A
  // tie rounds to infinity, hence >= and not >; whatever lies below converts to a finite float.
  bool Float(double d) {
    // As Reader::ElementFloat: from here on a double rounds to infinity.
    static const double kLimit = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    if (!std::isfinite(d) || std::fabs(d) >= kLimit) return false;
    static_cast<std::vector<float>*>(frames_.back().at)->push_back(static_cast<float>(d));
    return true;
  }

  bool Open(ManifestShape shape, void* at) {
    // Known and skipped containers count alike, and the check comes before any frame is taken, so
    // a refused container leaves the stack as it was.
    if (depth_ >= static_cast<size_t>(record_json::kMaxDepth)) return false;
    // A closed frame is used again, keeping what it allocated.
    if (depth_ == frames_storage_.size()) frames_storage_.emplace_back();
    Frame& f = frames_storage_[depth_++];
    f.shape = shape;
    f.element = S::kSkipped;
    f.at = at;
    f.seen = 0;
    f.member = kUnknown;
    f.others.clear();
    // Rebuilt on each Open because emplace_back may have moved the frames. A Frame reference taken
    // before Open must not be used after it.
    frames_ = std::span<Frame>(frames_storage_.data(), depth_);
    return true;
  }
  bool Close() {
    // Storage keeps its size and only the count drops. This relies on the parser matching each end
    // with a start, as a count of 0 would wrap.
    frames_ = std::span<Frame>(frames_storage_.data(), --depth_);
    return true;
  }

  BackupManifest* root_;
  std::vector<Frame> frames_storage_;
  std::span<Frame> frames_;  // the open ones
  size_t depth_ = 0;
};

}  // namespace manifest_events

template <class T>
Error Decode(T& record, std::string_view data, size_t max_bytes, const char* what, void (*get)(Reader&, T&)) {
  // Read into a fresh record, so a failure leaves `record` as it was, and a success replaces it
  // whole instead of merging into old values.
  T decoded{};
  Error err = record_json::ReadObject(data, max_bytes, what, /*refuse_unknown=*/false,
                                      [&](Reader& in) { get(in, decoded); });
  if (err) return err;
  record = std::move(decoded);
  return Error();
}

// 65536 bytes, the size limit for the progress, preview and restore texts, which hold just a few
// counters and short strings.
constexpr size_t kMaxSummaryDocument = size_t{1} << 16;

void GetProgress(Reader& in, BackupProgress& p) {
  in.Int64("successful_files", p.SuccessfulFiles);
  in.String("phase", p.Phase);
  in.String("current_file", p.CurrentFile);
  in.Int64("processed_files", p.ProcessedFiles);
  in.Int64("total_files", p.TotalFiles);
  in.Int64("processed_bytes", p.ProcessedBytes);
  in.Int64("total_bytes", p.TotalBytes);
}

// The names repeat those in BackupDiffPreview::MarshalJSON. Unknown members are let through by
// Decode, so a name misspelt here would leave its count at the default without an error.
void GetPreview(Reader& in, BackupDiffPreview& p) {
  in.Int64("sequence", p.Sequence);
  in.Int64("created_at", p.CreatedAt);
  in.Int64("total_objects_in_backup", p.TotalObjectsInBackup);
  in.Int64("total_photos_in_backup", p.TotalPhotosInBackup);
  in.Int64("total_videos_in_backup", p.TotalVideosInBackup);
  in.Int64("new_albums", p.NewAlbums);
  in.Int64("new_photos", p.NewPhotos);
  in.Int64("new_people", p.NewPeople);
  in.Int64("updated_people", p.UpdatedPeople);
  in.Int64("new_faces", p.NewFaces);
  in.Int64("new_rejections", p.NewRejections);
  in.Int64("missing_media_files", p.MissingMediaFiles);
  in.Int64("missing_media_bytes", p.MissingMediaBytes);
  in.Int64("already_present_files", p.AlreadyPresentFiles);
}

void GetStats(Reader& in, BackupRestoreStats& s) {
  in.Int64("restored_albums", s.RestoredAlbums);
  in.Int64("restored_photos", s.RestoredPhotos);
  in.Int64("restored_people", s.RestoredPeople);
  in.Int64("updated_people", s.UpdatedPeople);
  in.Int64("restored_faces", s.RestoredFaces);
  in.Int64("restored_face_rejections", s.RestoredFaceRejections);
  in.Int64("downloaded_files", s.DownloadedFiles);
  in.Int64("downloaded_bytes", s.DownloadedBytes);
  in.Int64("skipped_files", s.SkippedFiles);
}

}  // namespace

Result<size_t> BackupManifest::JSONSize() const {
  // A Writer made without a target is used for its size alone. The walk is the full one, so a
  // manifest that can't be written fails here as well.
  Writer count;
  HV_RETURN_IF_ERROR(PutManifest(count, *this));
  return count.size();
}

// Pieces go to `out` as the walk proceeds. If an error comes back, those already handed over form
// an incomplete document and the receiver must drop them.
Error BackupManifest::WriteJSON(const std::function<void(std::string_view)>& out) const {
  Writer w(out);
  return PutManifest(w, *this);
}

Result<std::string> BackupManifest::MarshalJSON() const {
  // Counted first, so that the text is made once at its size: grown as it
  // comes it would need up to three times its size at once.
  HV_ASSIGN_OR_RETURN(const size_t size, JSONSize());
  std::string text;
  // With the full size reserved the string doesn't have to move while it grows, so no old buffer
  // holding object keys is released along the way.
  text.reserve(size);
  Writer w(text);
  if (Error err = PutManifest(w, *this)) {
    // The unfinished text may already hold object keys, so it is wiped before the string is
    // released.
    WipeBuffer(text);
    return err;
  }
  return text;
}

namespace backup_manifest_decoding {

bool FromEvents(std::string_view data, BackupManifest& out) {
  // Checked before any parsing. Like the other refusals here it gives just false; UnmarshalJSON
  // gets the reason from the document reader.
  if (data.size() > kMaxBackupManifestDocument) return false;
  BackupManifest decoded;
  manifest_events::ManifestEvents events(decoded);
  if (!WalkJson(data, events)) return false;
  out = std::move(decoded);
  return true;
}

// For a manifest that arrives in pieces, which are not kept. There is no second reading to explain
// a refusal, so the caller learns just that it failed, and `out` is then unchanged.
bool FromPieces(const std::function<size_t(char* to, size_t room)>& read, JsonEventTap& tap, BackupManifest& out) {
  size_t total = 0;
  bool over = false;
  auto counted = [&](char* to, size_t room) -> size_t {
    // Once the total passes the limit the source acts as if it had ended, and the piece that
    // crossed it is withheld. A total exactly at the limit is still accepted.
    if (over) return 0;
    const size_t n = read(to, room);
    total += n;
    over = total > kMaxBackupManifestDocument;
    return over ? 0 : n;
  };
  BackupManifest decoded;
  manifest_events::ManifestEvents events(decoded);
  TappedHandler<manifest_events::ManifestEvents> tapped{tap, events};
  // `over` is tested as well because the pieces before the limit may form a complete document on
  // their own, and the walk would then succeed.
  if (!WalkJsonPieces(counted, tapped) || over) return false;
  out = std::move(decoded);
  return true;
}

Error FromDocument(std::string_view data, BackupManifest& out) {
  return Decode<BackupManifest>(out, data, kMaxBackupManifestDocument, "backup manifest", GetManifest);
}

}  // namespace backup_manifest_decoding

Error BackupManifest::UnmarshalJSON(std::string_view data) {
  // A large library's manifest as a document is many times its text; the
  // document is read only to say why one is refused.
  if (backup_manifest_decoding::FromEvents(data, *this)) return Error();
  // FromEvents has left *this untouched. The document reader's verdict is final: if it accepts the
  // text, its record is stored and no error is returned.
  return backup_manifest_decoding::FromDocument(data, *this);
}

Result<std::string> BackupProgress::MarshalJSON() const {
  OrderedJson out = OrderedJson::object();
  // The one counter left out when 0; the others are written throughout, so a reader can show "0 of
  // 0" without guessing.
  if (SuccessfulFiles != 0) out["successful_files"] = SuccessfulFiles;
  out["phase"] = Phase;
  out["current_file"] = CurrentFile;
  out["processed_files"] = ProcessedFiles;
  out["total_files"] = TotalFiles;
  out["processed_bytes"] = ProcessedBytes;
  out["total_bytes"] = TotalBytes;
  return record_json::Encode(out);
}

// A failed decoding leaves the current progress in place, since Decode assigns only on success.
Error BackupProgress::UnmarshalJSON(std::string_view data) {
  return Decode<BackupProgress>(*this, data, kMaxSummaryDocument, "backup progress", GetProgress);
}

Result<std::string> BackupDiffPreview::MarshalJSON() const {
  OrderedJson out = OrderedJson::object();
  out["sequence"] = Sequence;
  out["created_at"] = CreatedAt;
  out["total_objects_in_backup"] = TotalObjectsInBackup;
  out["total_photos_in_backup"] = TotalPhotosInBackup;
  out["total_videos_in_backup"] = TotalVideosInBackup;
  out["new_albums"] = NewAlbums;
  out["new_photos"] = NewPhotos;
  out["new_people"] = NewPeople;
  out["updated_people"] = UpdatedPeople;
  out["new_faces"] = NewFaces;
  out["new_rejections"] = NewRejections;
  out["missing_media_files"] = MissingMediaFiles;
  out["missing_media_bytes"] = MissingMediaBytes;
  out["already_present_files"] = AlreadyPresentFiles;
  return record_json::Encode(out);
}

Error BackupDiffPreview::UnmarshalJSON(std::string_view data) {
  return Decode<BackupDiffPreview>(*this, data, kMaxSummaryDocument, "backup diff preview", GetPreview);
}

// Files is not part of the text, so the results of single files stay with the record in memory.
Result<std::string> BackupRestoreStats::MarshalJSON() const {
  OrderedJson out = OrderedJson::object();
  out["restored_albums"] = RestoredAlbums;
  out["restored_photos"] = RestoredPhotos;
  out["restored_people"] = RestoredPeople;
  out["updated_people"] = UpdatedPeople;
  out["restored_faces"] = RestoredFaces;
  out["restored_face_rejections"] = RestoredFaceRejections;
  out["downloaded_files"] = DownloadedFiles;
  out["downloaded_bytes"] = DownloadedBytes;
  out["skipped_files"] = SkippedFiles;
  return record_json::Encode(out);
}

// Replaces the whole record on success. GetStats doesn't read Files, so a list held before the
// call is gone afterwards and CompletedFiles starts again from what the default holds.
Error BackupRestoreStats::UnmarshalJSON(std::string_view data) {
  return Decode<BackupRestoreStats>(*this, data, kMaxSummaryDocument, "backup restore stats", GetStats);
}

}  // namespace hollvane::models
