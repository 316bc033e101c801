// Records of the encrypted backup: the snapshot manifest with its objects and
// library payload, progress and restore summaries, and the in-memory records
// of the restore browser.
//
// A BackupObjectRecord carries its object's data key (DEK, standard base64),
// so it and the manifest that lists it print only as
// "models.<Name>(redacted)", and the DEK text is wiped with the record. The
// manifest's JSON holds the keys in the clear: callers seal it and wipe it.
//
// JSON members are named beside each field; "omitempty" members are left out
// when zero or empty (optional ones when absent). Unknown members are ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/models/bytes.h"
#include "core/data/models/key.h"
#include "core/data/models/redacted.h"
#include "core/data/models/secret_bytes.h"
#include "core/lib/result.h"

namespace hollvane::models {

class JsonEventTap;

// Largest manifest document read (a large library with many faces): what
// the sealed snapshot may hold once opened.
inline constexpr size_t kMaxBackupManifestDocument = size_t{512} << 20;

struct BackupMediaSummary {
  int64_t TotalPhotos = 0;  // "total_photos"
  int64_t TotalVideos = 0;  // "total_videos"
  int64_t TotalBytes = 0;   // "total_bytes"
  friend bool operator==(const BackupMediaSummary&, const BackupMediaSummary&) = default;
};

// One media file stored as an object.
struct BackupObjectRecord {
  std::string ID;        // "id"
  std::string Path;      // "path"
  SecretBytes DEK;       // "dek": the 32-byte data key, standard base64 with padding
  int64_t Size = 0;      // "size"
  std::string Sha256;    // "sha256"
  int64_t ModifiedAt = 0;  // "modified_at", Unix time
  std::string MimeType;  // "mime_type", omitempty

  // Decodes DEK. A decoding error is returned as it is; any length but 32
  // fails with "backup: dek must be 32 bytes".
  Result<models::Key> GetKey() const;
  // DEK becomes the 44-character standard base64 of the key.
  void SetKey(const models::Key& key);
  // The extension of the last path element (from its last ".", the dot
  // included), compared without case, is a video extension.
  bool IsVideo() const;

  friend bool operator==(const BackupObjectRecord&, const BackupObjectRecord&) = default;
  HV_REDACTED_TEXT(BackupObjectRecord)
};

struct BackupAlbumInfo {
  int64_t ID = 0;                       // "id"
  std::string Path;                     // "path"
  std::string Title;                    // "title"
  std::optional<std::string> MarkerID;  // "marker_id", omitempty
  std::string CreatedAt;                // "created_at", omitempty
  friend bool operator==(const BackupAlbumInfo&, const BackupAlbumInfo&) = default;
};

struct BackupPhotoInfo {
  int64_t ID = 0;       // "id"
  int64_t AlbumID = 0;  // "album_id"
  std::string RelPath;  // "rel_path"
  std::string Filename; // "filename"
  int Width = 0;        // "width"
  int Height = 0;       // "height"
  std::string FileHash; // "file_hash"
  std::optional<std::string> TakenAt;         // "taken_at", omitempty
  std::optional<std::string> ScannedAt;       // "scanned_at", omitempty
  std::optional<std::string> FacesScannedAt;  // "faces_scanned_at", omitempty
  friend bool operator==(const BackupPhotoInfo&, const BackupPhotoInfo&) = default;
};

struct BackupPersonInfo {
  int64_t ID = 0;           // "id"
  std::string LastName;     // "last_name"
  std::string FirstName;    // "first_name"
  std::string Patronymic;   // "patronymic"
  std::string MaidenName;   // "maiden_name"
  std::string Sex;          // "sex"
  std::string Born;         // "born"
  std::string Died;         // "died"
  bool Deceased = false;    // "deceased"
  std::string Birthplace;   // "birthplace"
  std::string Notes;        // "notes"
  std::string CreatedAt;    // "created_at", omitempty
  friend bool operator==(const BackupPersonInfo&, const BackupPersonInfo&) = default;
};

struct BackupFaceInfo {
  int64_t ID = 0;                   // "id"
  int64_t PhotoID = 0;              // "photo_id"
  std::optional<int64_t> PersonID;  // "person_id", omitempty
  int X = 0, Y = 0, W = 0, H = 0;   // "x", "y", "w", "h"
  std::vector<float> Embedding;     // "embedding"
  std::string CreatedAt;            // "created_at", omitempty
  friend bool operator==(const BackupFaceInfo&, const BackupFaceInfo&) = default;
};

struct BackupFaceRejectionPair {
  int64_t FaceID = 0;    // "face_id"
  int64_t PersonID = 0;  // "person_id"
  friend bool operator==(const BackupFaceRejectionPair&, const BackupFaceRejectionPair&) = default;
};

// The library database content of a snapshot.
struct BackupPayload {
  std::vector<BackupAlbumInfo> Albums;                  // "albums"
  std::vector<BackupPhotoInfo> Photos;                  // "photos"
  std::vector<BackupPersonInfo> People;                 // "people"
  std::vector<BackupFaceInfo> Faces;                    // "faces"
  std::vector<BackupFaceRejectionPair> FaceRejections;  // "face_rejections"
  friend bool operator==(const BackupPayload&, const BackupPayload&) = default;
};

// One snapshot of the library.
struct BackupManifest {
  int Schema = 0;           // "schema"
  int Version = 0;          // "version"
  int64_t Sequence = 0;     // "sequence", raised by each snapshot
  int64_t CreatedAt = 0;    // "created_at", Unix time
  std::string AppVersion;   // "app_version", X.Y.Z of the writer
  uint32_t KeyEpoch = 0;    // "key_epoch", the account key epoch that sealed it
  int64_t AccountID = 0;    // "account_id", omitempty
  std::string Handle;       // "handle", omitempty
  BackupMediaSummary MediaSummary;         // "media_summary"
  std::vector<BackupObjectRecord> Objects; // "objects"
  BackupPayload Payload;                   // "payload"

  Result<std::string> MarshalJSON() const;
  // MarshalJSON's text, never held whole: handed to `out` as it is made, in
  // pieces valid during the call only, which put together are the text.
  // The same errors as MarshalJSON; after one, what was handed on is no
  // document. A large library's text is tens of megabytes.
  [[nodiscard]] Error WriteJSON(const std::function<void(std::string_view)>& out) const;
  // The length of MarshalJSON's text, found without making it.
  Result<size_t> JSONSize() const;
  // At most kMaxBackupManifestDocument bytes. Changes nothing on failure.
  [[nodiscard]] Error UnmarshalJSON(std::string_view data);

  friend bool operator==(const BackupManifest&, const BackupManifest&) = default;
  HV_REDACTED_TEXT(BackupManifest)
};

// The two readers BackupManifest::UnmarshalJSON is made of, apart so that
// tests can hold them to each other. FromEvents fills `out` straight from
// the parser's events and returns whether it did; it takes exactly what
// FromDocument takes, to the same manifest, and declines (changing nothing)
// where FromDocument refuses. FromDocument reads the parsed document and
// gives each refusal its error; it changes nothing on failure.
//
// FromPieces is FromEvents for a text read a piece at a time by `read`
// (json_events.h), so that the text is never whole: each event is shown to
// `tap` first, and the walk stops when the tap refuses one. More than
// kMaxBackupManifestDocument bytes are refused too.
namespace backup_manifest_decoding {
bool FromEvents(std::string_view data, BackupManifest& out);
bool FromPieces(const std::function<size_t(char* to, size_t room)>& read, JsonEventTap& tap, BackupManifest& out);
[[nodiscard]] Error FromDocument(std::string_view data, BackupManifest& out);
}  // namespace backup_manifest_decoding

// Progress reported to the screens.
struct BackupProgress {
  int64_t SuccessfulFiles = 0;  // "successful_files", omitempty
  std::string Phase;            // "phase"
  std::string CurrentFile;      // "current_file"
  int64_t ProcessedFiles = 0;   // "processed_files"
  int64_t TotalFiles = 0;       // "total_files"
  int64_t ProcessedBytes = 0;   // "processed_bytes"
  int64_t TotalBytes = 0;       // "total_bytes"

  Result<std::string> MarshalJSON() const;
  [[nodiscard]] Error UnmarshalJSON(std::string_view data);
  friend bool operator==(const BackupProgress&, const BackupProgress&) = default;
};

// What a restore would change.
struct BackupDiffPreview {
  int64_t Sequence = 0;              // "sequence"
  int64_t CreatedAt = 0;             // "created_at"
  int64_t TotalObjectsInBackup = 0;  // "total_objects_in_backup"
  int64_t TotalPhotosInBackup = 0;   // "total_photos_in_backup"
  int64_t TotalVideosInBackup = 0;   // "total_videos_in_backup"
  int64_t NewAlbums = 0;             // "new_albums"
  int64_t NewPhotos = 0;             // "new_photos"
  int64_t NewPeople = 0;             // "new_people"
  int64_t UpdatedPeople = 0;         // "updated_people"
  int64_t NewFaces = 0;              // "new_faces"
  int64_t NewRejections = 0;         // "new_rejections"
  int64_t MissingMediaFiles = 0;     // "missing_media_files"
  int64_t MissingMediaBytes = 0;     // "missing_media_bytes"
  int64_t AlreadyPresentFiles = 0;   // "already_present_files"

  Result<std::string> MarshalJSON() const;
  [[nodiscard]] Error UnmarshalJSON(std::string_view data);
  friend bool operator==(const BackupDiffPreview&, const BackupDiffPreview&) = default;
};

struct BackupRestoreFileResult {
  std::string ID;
  std::string Path;
  Error Err;  // none on success
};

// The outcome of one restore. Files never goes into JSON.
struct BackupRestoreStats {
  std::vector<BackupRestoreFileResult> Files;
  int64_t RestoredAlbums = 0;          // "restored_albums"
  int64_t RestoredPhotos = 0;          // "restored_photos"
  int64_t RestoredPeople = 0;          // "restored_people"
  int64_t UpdatedPeople = 0;           // "updated_people"
  int64_t RestoredFaces = 0;           // "restored_faces"
  int64_t RestoredFaceRejections = 0;  // "restored_face_rejections"
  int64_t DownloadedFiles = 0;         // "downloaded_files"
  int64_t DownloadedBytes = 0;         // "downloaded_bytes"
  int64_t SkippedFiles = 0;            // "skipped_files"

  // Something was restored or downloaded (bytes and skips do not count).
  bool Changed() const;
  // File results without an error.
  int64_t CompletedFiles() const;

  Result<std::string> MarshalJSON() const;
  // Files stays empty.
  [[nodiscard]] Error UnmarshalJSON(std::string_view data);
};

// --- The restore browser (no JSON form) ------------------------------------------

struct BackupRestoreSource {
  std::string ID;
  Bytes Sealed;  // the sealed manifest as read
};

struct BackupRestoreCandidate {
  int64_t Source = 0;  // position in the catalog's sources
  int64_t Object = 0;  // position in that source's objects
  friend bool operator==(const BackupRestoreCandidate&, const BackupRestoreCandidate&) = default;
};

struct BackupRestoreFile {
  std::string ID;
  std::string AlbumKey;
  std::string AlbumTitle;
  std::string Folder;
  std::string RelPath;
  std::string Hash;
  int64_t Size = 0;
  int64_t CreatedAt = 0;
  std::vector<BackupRestoreCandidate> Candidates;
  bool Available = false;
  bool Older = false;
  bool Present = false;
  bool Different = false;
  bool Selected = false;
  std::string TargetRel;
  // Identity of the album: its marker when the backup recorded one (a
  // restored copy carries that of the album it copies), else one drawn
  // from AlbumKey. Albums of one identity are one album here.
  std::string AlbumIdentity;
  // What the library holds of this file, whatever the destination: the
  // same content at this place of this album (recorded, not missing, and
  // the file on disk still that content); else the same content at
  // another place (InLibraryAs, its absolute path: renamed or moved since
  // the backup); else other content at this place (ChangedInLibrary: saved
  // over, or another photo under the name, so the backed-up one is lost).
  bool InLibrary = false;
  std::string InLibraryAs;
  bool ChangedInLibrary = false;
};

// Where the files of one album of the catalog go below the destination.
struct BackupRestoreAlbumPlace {
  enum class Kind {
    kOwnPlace,      // back into its own folder: the destination holds it
    kRestoredCopy,  // into the copy an earlier restore made there
    kNewCopy,       // a new album, a copy beside the original
  };
  std::string AlbumKey;
  std::string Title;
  std::string Path;  // the album folder written into, absolute
  Kind Place = Kind::kNewCopy;
};

struct BackupRestoreDestination {
  std::string Path;
  std::string Root;
  std::string Prefix;
  int64_t Device = 0;
  int64_t Inode = 0;
};

struct BackupRestoreCatalog {
  int64_t AccountID = 0;
  std::vector<BackupRestoreSource> Sources;
  std::vector<BackupRestoreFile> Files;
  BackupRestoreDestination Destination;
  // With a destination: each album's place there, in the order of Files.
  std::vector<BackupRestoreAlbumPlace> Albums;
  int64_t FirstDate = 0;  // Unix time
  int64_t LastDate = 0;   // Unix time
  int64_t SkippedSources = 0;
};

struct BackupRestoreSelection {
  BackupRestoreCatalog Catalog;
  std::vector<std::string> Files;  // file identifiers
};

}  // namespace hollvane::models
