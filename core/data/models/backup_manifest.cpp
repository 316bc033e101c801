#include "core/data/models/backup_manifest.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/data/models/record_json.h"

namespace hollvane::models {

using record_json::Json;
using record_json::OrderedJson;
using record_json::Reader;

// --- Object keys and kinds ------------------------------------------------------

Result<Key> BackupObjectRecord::GetKey() const {
  Result<Bytes> decoded = record_json::DecodeBase64Std(DEK.view());
  if (!decoded.ok()) return decoded.error();
  Bytes raw = std::move(decoded).value();
  if (raw.size() != Key::kSize) {
    WipeBuffer(raw);
    return errors::New("backup: dek must be 32 bytes");
  }
  Key key(std::span<const uint8_t, Key::kSize>(raw.data(), Key::kSize));
  WipeBuffer(raw);
  return key;
}

void BackupObjectRecord::SetKey(const Key& key) {
  std::string text = record_json::Base64Std(key.bytes());
  DEK = SecretBytes(text);
  WipeBuffer(text);
}

bool BackupObjectRecord::IsVideo() const {
  static constexpr std::string_view kVideo[] = {".3gp", ".avi", ".m4v", ".mkv", ".mov", ".mp4", ".webm"};
  const size_t slash = Path.rfind('/');
  const size_t dot = Path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = Path.substr(dot);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view v : kVideo) {
    if (ext == v) return true;
  }
  return false;
}

// --- Restore summaries ------------------------------------------------------------

bool BackupRestoreStats::Changed() const {
  return RestoredAlbums + RestoredPhotos + RestoredPeople + UpdatedPeople + RestoredFaces +
             RestoredFaceRejections + DownloadedFiles >
         0;
}

int64_t BackupRestoreStats::CompletedFiles() const {
  int64_t n = 0;
  for (const BackupRestoreFileResult& f : Files) {
    if (!f.Err) ++n;
  }
  return n;
}

// --- JSON ---------------------------------------------------------------------------

namespace {

// A float32 written with the fewest digits that read back to the same float.
Result<OrderedJson> FloatValue(float f) {
  if (!std::isfinite(f)) return errors::New("backup manifest: embedding value is not finite");
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf) - 1, f);
  if (ec != std::errc()) return errors::New("backup manifest: embedding value does not format");
  *end = '\0';
  return OrderedJson(std::strtod(buf, nullptr));
}

OrderedJson PutObject(const BackupObjectRecord& o) {
  OrderedJson out = OrderedJson::object();
  out["id"] = o.ID;
  out["path"] = o.Path;
  out["dek"] = std::string(o.DEK.view());
  out["size"] = o.Size;
  out["sha256"] = o.Sha256;
  out["modified_at"] = o.ModifiedAt;
  if (!o.MimeType.empty()) out["mime_type"] = o.MimeType;
  return out;
}

void GetObject(Reader& in, BackupObjectRecord& o) {
  in.String("id", o.ID);
  in.String("path", o.Path);
  std::string dek;
  in.String("dek", dek);
  o.DEK = SecretBytes(dek);
  WipeBuffer(dek);
  in.Int64("size", o.Size);
  in.String("sha256", o.Sha256);
  in.Int64("modified_at", o.ModifiedAt);
  in.String("mime_type", o.MimeType);
}

OrderedJson PutAlbum(const BackupAlbumInfo& a) {
  OrderedJson out = OrderedJson::object();
  out["id"] = a.ID;
  out["path"] = a.Path;
  out["title"] = a.Title;
  if (a.MarkerID) out["marker_id"] = *a.MarkerID;
  if (!a.CreatedAt.empty()) out["created_at"] = a.CreatedAt;
  return out;
}

void GetAlbum(Reader& in, BackupAlbumInfo& a) {
  in.Int64("id", a.ID);
  in.String("path", a.Path);
  in.String("title", a.Title);
  in.OptionalString("marker_id", a.MarkerID);
  in.String("created_at", a.CreatedAt);
}

OrderedJson PutPhoto(const BackupPhotoInfo& p) {
  OrderedJson out = OrderedJson::object();
  out["id"] = p.ID;
  out["album_id"] = p.AlbumID;
  out["rel_path"] = p.RelPath;
  out["filename"] = p.Filename;
  out["width"] = p.Width;
  out["height"] = p.Height;
  out["file_hash"] = p.FileHash;
  if (p.TakenAt) out["taken_at"] = *p.TakenAt;
  if (p.ScannedAt) out["scanned_at"] = *p.ScannedAt;
  if (p.FacesScannedAt) out["faces_scanned_at"] = *p.FacesScannedAt;
  return out;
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

OrderedJson PutPerson(const BackupPersonInfo& p) {
  OrderedJson out = OrderedJson::object();
  out["id"] = p.ID;
  out["last_name"] = p.LastName;
  out["first_name"] = p.FirstName;
  out["patronymic"] = p.Patronymic;
  out["maiden_name"] = p.MaidenName;
  out["sex"] = p.Sex;
  out["born"] = p.Born;
  out["died"] = p.Died;
  out["deceased"] = p.Deceased;
  out["birthplace"] = p.Birthplace;
  out["notes"] = p.Notes;
  if (!p.CreatedAt.empty()) out["created_at"] = p.CreatedAt;
  return out;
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

Result<OrderedJson> PutFace(const BackupFaceInfo& f) {
  OrderedJson out = OrderedJson::object();
  out["id"] = f.ID;
  out["photo_id"] = f.PhotoID;
  if (f.PersonID) out["person_id"] = *f.PersonID;
  out["x"] = f.X;
  out["y"] = f.Y;
  out["w"] = f.W;
  out["h"] = f.H;
  OrderedJson embedding = OrderedJson::array();
  for (float v : f.Embedding) {
    HV_ASSIGN_OR_RETURN(OrderedJson value, FloatValue(v));
    embedding.push_back(std::move(value));
  }
  out["embedding"] = std::move(embedding);
  if (!f.CreatedAt.empty()) out["created_at"] = f.CreatedAt;
  return out;
}

void GetFace(Reader& in, BackupFaceInfo& f) {
  in.Int64("id", f.ID);
  in.Int64("photo_id", f.PhotoID);
  in.OptionalInt64("person_id", f.PersonID);
  in.Int("x", f.X);
  in.Int("y", f.Y);
  in.Int("w", f.W);
  in.Int("h", f.H);
  in.Array("embedding", [&](const Json& element, Reader& parent) {
    float v = 0;
    parent.ElementFloat(element, v);
    f.Embedding.push_back(v);
  });
  in.String("created_at", f.CreatedAt);
}

OrderedJson PutRejection(const BackupFaceRejectionPair& r) {
  OrderedJson out = OrderedJson::object();
  out["face_id"] = r.FaceID;
  out["person_id"] = r.PersonID;
  return out;
}

void GetRejection(Reader& in, BackupFaceRejectionPair& r) {
  in.Int64("face_id", r.FaceID);
  in.Int64("person_id", r.PersonID);
}

template <class T, class Put>
OrderedJson PutList(const std::vector<T>& items, Put put) {
  OrderedJson out = OrderedJson::array();
  for (const T& item : items) out.push_back(put(item));
  return out;
}

template <class T>
void GetList(Reader& in, std::string_view name, std::vector<T>& items, void (*get)(Reader&, T&)) {
  in.Array(name, [&](const Json& element, Reader& parent) {
    T item{};
    parent.ElementObject(element, [&](Reader& r) { get(r, item); });
    items.push_back(std::move(item));
  });
}

Result<OrderedJson> PutPayload(const BackupPayload& p) {
  OrderedJson out = OrderedJson::object();
  out["albums"] = PutList(p.Albums, PutAlbum);
  out["photos"] = PutList(p.Photos, PutPhoto);
  out["people"] = PutList(p.People, PutPerson);
  OrderedJson faces = OrderedJson::array();
  for (const BackupFaceInfo& f : p.Faces) {
    HV_ASSIGN_OR_RETURN(OrderedJson face, PutFace(f));
    faces.push_back(std::move(face));
  }
  out["faces"] = std::move(faces);
  out["face_rejections"] = PutList(p.FaceRejections, PutRejection);
  return out;
}

void GetPayload(Reader& in, BackupPayload& p) {
  GetList(in, "albums", p.Albums, GetAlbum);
  GetList(in, "photos", p.Photos, GetPhoto);
  GetList(in, "people", p.People, GetPerson);
  GetList(in, "faces", p.Faces, GetFace);
  GetList(in, "face_rejections", p.FaceRejections, GetRejection);
}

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

template <class T>
Error Decode(T& record, std::string_view data, size_t max_bytes, const char* what, void (*get)(Reader&, T&)) {
  T decoded{};
  Error err = record_json::ReadObject(data, max_bytes, what, /*refuse_unknown=*/false,
                                      [&](Reader& in) { get(in, decoded); });
  if (err) return err;
  record = std::move(decoded);
  return Error();
}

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

Result<std::string> BackupManifest::MarshalJSON() const {
  OrderedJson out = OrderedJson::object();
  out["schema"] = Schema;
  out["version"] = Version;
  out["sequence"] = Sequence;
  out["created_at"] = CreatedAt;
  out["app_version"] = AppVersion;
  out["key_epoch"] = KeyEpoch;
  if (AccountID != 0) out["account_id"] = AccountID;
  if (!Handle.empty()) out["handle"] = Handle;
  out["media_summary"] = {{"total_photos", MediaSummary.TotalPhotos},
                          {"total_videos", MediaSummary.TotalVideos},
                          {"total_bytes", MediaSummary.TotalBytes}};
  out["objects"] = PutList(Objects, PutObject);
  HV_ASSIGN_OR_RETURN(out["payload"], PutPayload(Payload));
  Result<std::string> encoded = record_json::Encode(out);
  // The DOM held every object's key as text; drop those copies now.
  for (auto& object : out["objects"]) WipeBuffer(object["dek"].get_ref<std::string&>());
  return encoded;
}

Error BackupManifest::UnmarshalJSON(std::string_view data) {
  return Decode<BackupManifest>(*this, data, kMaxBackupManifestDocument, "backup manifest", GetManifest);
}

Result<std::string> BackupProgress::MarshalJSON() const {
  OrderedJson out = OrderedJson::object();
  if (SuccessfulFiles != 0) out["successful_files"] = SuccessfulFiles;
  out["phase"] = Phase;
  out["current_file"] = CurrentFile;
  out["processed_files"] = ProcessedFiles;
  out["total_files"] = TotalFiles;
  out["processed_bytes"] = ProcessedBytes;
  out["total_bytes"] = TotalBytes;
  return record_json::Encode(out);
}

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

Error BackupRestoreStats::UnmarshalJSON(std::string_view data) {
  return Decode<BackupRestoreStats>(*this, data, kMaxSummaryDocument, "backup restore stats", GetStats);
}

}  // namespace hollvane::models
