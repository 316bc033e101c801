// The Google Drive provider of the backup, over Drive API v3.
//
// Layout: a folder "Hollvane Backup" with the subfolders "objects" (one file
// per object, named by its id) and "manifests". Under the per-file scope
// Drive shows the application only what it created. A payload of up to one
// chunk (2 MiB) goes up in one multipart request; larger ones, and those of
// unknown length, in a resumable session of 2 MiB chunks that goes on from
// what the session says it stored. Throttled answers (429, a 403 of a rate
// limit), server failures and an expired token are sent again (see
// provider_retry.h), and so is a request whose exchange broke, but for the
// two that would leave a second file or folder (a multipart upload, a
// folder's creation); a full Drive is the quota failure. An object upload
// looks its name up first, since Drive would keep a second file of the same
// name, unless the caller's listing of this run showed it absent
// (UploadListedObject).
//
// Under the per-file scope a client of another Google project sees none of
// the files an earlier one made: the client identifier a backup was made
// with is recorded, and while another one is in use every operation fails
// with ErrGoogleClientChanged instead of starting a second backup beside
// the first in silence.
//
// The three folder ids are cached for the life of the instance, read under
// a shared lock and filled under an exclusive one held across the
// find-or-create requests, so concurrent first uses create each folder once.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>

#include "core/data/adapters/http/http_adapter.h"
#include "core/data/adapters/account/oauth_adapter.h"
#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "core/data/adapters/storage/provider_retry.h"

namespace hollvane::adapters {

// Where the client identifier of a backup is kept. All empty: nothing is
// recorded or checked.
struct DriveClientRecord {
  std::function<std::string()> Current;  // the identifier in use
  // The one the backup was made with; "" when none is recorded.
  std::function<Result<std::string>(const Context&)> Recorded;
  std::function<Error(const Context&, const std::string& id)> Record;
};

class GoogleDriveStorageAdapter final : public IGoogleDriveStorageAdapter, public IObjectFileListing {
 public:
  static constexpr size_t kChunk = 2u << 20;
  // Searches for a folder just made, until one lists it.
  static constexpr int kSearchesAfterCreate = 4;
  // The largest payload sent as one multipart request.
  static constexpr int64_t kMultipartLimit = kChunk;

  // `endpoint`: the Drive API origin; uploads go to its "/upload" paths.
  GoogleDriveStorageAdapter(std::shared_ptr<IOAuthAdapter> oauth, HTTPAdapter http,
                            std::string endpoint = "https://www.googleapis.com", ProviderRetry retry = {},
                            DriveClientRecord client = {});

  std::string ProviderID() const override { return kProviderGoogleDrive; }
  bool IsConnected(const Context& ctx) override;
  Result<std::string> GetAccountEmail(const Context& ctx) override;
  Result<bool> HasObject(const Context& ctx, const std::string& id) override;
  Error UploadObject(const Context& ctx, const std::string& id, ByteSource& data, int64_t size) override;
  Error UploadListedObject(const Context& ctx, const std::string& id, ByteSource& data, int64_t size,
                           const std::vector<std::string>& listed_absent) override;
  Result<ClosableByteSource> DownloadObject(const Context& ctx, const std::string& id) override;
  Error ListObjects(const Context& ctx, std::vector<std::string>& ids) override;
  Error DeleteObjects(const Context& ctx, const std::vector<std::string>& ids) override;
  Error StageManifest(const Context& ctx, int64_t sequence, ByteSource& data, int64_t size,
                      BackupManifestInfo& staged) override;
  Error SaveManifest(const Context& ctx, int64_t sequence, ByteSource& data, int64_t size) override;
  Result<ClosableByteSource> ReadManifest(const Context& ctx, const std::string& id) override;
  Error DeleteManifestFile(const Context& ctx, const std::string& id) override;
  Error DeleteManifest(const Context& ctx, int64_t sequence) override;
  Result<LatestManifest> GetLatestManifest(const Context& ctx) override;
  Error ListManifests(const Context& ctx, std::vector<BackupManifestInfo>& out) override;
  Error ListObjectFiles(const Context& ctx, ObjectFiles& files) override;
  Result<ClosableByteSource> DownloadObjectFile(const Context& ctx, const std::string& file) override;

  // A folder found or made: its id and Drive's time of its creation.
  struct FolderEntry {
    std::string ID;
    Time Created;
  };

 private:
  enum class Folder { kRoot, kObjects, kManifests };
  Result<ProviderToken> AccessToken(const Context& ctx);
  // Sends `req` with the token's authorisation, again while Drive asks for
  // it or, by `broken`, when the exchange broke (see provider_retry.h);
  // `transfer` picks the client of contents.
  Result<HttpResponse> Send(const Context& ctx, ProviderToken& token, HttpRequest req, OnBroken broken,
                            bool transfer = false);
  Result<std::string> FolderID(const Context& ctx, Folder which);
  // ErrGoogleClientChanged while another client than the recorded one is
  // in use; records the one in use when none is.
  Error CheckClient(const Context& ctx);
  // The oldest folder of that name, under `parent` when one is given; one
  // made when there is none.
  Result<std::string> FindOrCreateFolder(const Context& ctx, ProviderToken& token, const std::string& name,
                                         const std::string& parent);
  Result<std::vector<FolderEntry>> SearchFolders(const Context& ctx, ProviderToken& token, const std::string& name,
                                                 const std::string& parent);
  // The first file of that name in the folder; "" when there is none.
  Result<std::string> FindFileID(const Context& ctx, ProviderToken& token, const std::string& name,
                                 const std::string& folder);
  Result<HttpResponse> Get(const Context& ctx, ProviderToken& token, const std::string& path_and_query);
  Error PutObject(const Context& ctx, const std::string& id, ByteSource& data, int64_t size, bool look_up);
  // The new file's id: one multipart request up to kMultipartLimit bytes of
  // known length, else a resumable session.
  Result<std::string> UploadFile(const Context& ctx, ProviderToken& token, const std::string& name,
                                 const std::string& folder, ByteSource& src, int64_t size);
  Result<std::string> MultipartUpload(const Context& ctx, ProviderToken& token, const std::string& name,
                                      const std::string& folder, ByteSource& src, int64_t size);
  Result<std::string> ResumableUpload(const Context& ctx, ProviderToken& token, const std::string& name,
                                      const std::string& folder, ByteSource& src, int64_t size);
  // Sends `data`, which begins at `offset` of the file, until the session
  // holds all of it: from the end of the range each answer says is stored,
  // and after a failure from what the session reports. The file's id once
  // Drive completed it, else "".
  Result<std::string> PushChunk(const Context& ctx, const std::string& session, std::span<const uint8_t> data,
                                int64_t offset, const std::string& total);
  // Every file of the objects folder, page by page, with `fields` of each.
  Error EachObjectFile(const Context& ctx, const std::string& fields,
                       const std::function<void(const std::string& id, const std::string& name)>& add);
  Result<ClosableByteSource> DownloadFile(const Context& ctx, ProviderToken& token, const std::string& id);
  Error DeleteFile(const Context& ctx, ProviderToken& token, const std::string& id);
  Error ListManifestItems(const Context& ctx, ProviderToken& token, const std::string& folder,
                          std::vector<BackupManifestInfo>& out);

  const std::shared_ptr<IOAuthAdapter> oauth_;
  const HTTPAdapter http_;
  const std::string endpoint_;
  const ProviderRetry retry_;
  const DriveClientRecord client_;
  std::shared_mutex mu_;
  std::string root_id_, objects_id_, manifests_id_;  // guarded by mu_
};

std::shared_ptr<GoogleDriveStorageAdapter> NewGoogleDriveStorageAdapter(
    std::shared_ptr<IOAuthAdapter> oauth, HTTPAdapter http, std::string endpoint = "https://www.googleapis.com",
    ProviderRetry retry = {}, DriveClientRecord client = {});

// URL text forms: QueryEscape keeps A-Z a-z 0-9 "-_.~", writes a blank as
// "+" and everything else as %XX; PathEscape writes a blank as %20.
std::string QueryEscape(std::string_view s);
std::string PathEscape(std::string_view s);

}  // namespace hollvane::adapters
