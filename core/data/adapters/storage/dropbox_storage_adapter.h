// The Dropbox provider of the backup, over Dropbox API v2.
//
// Layout: "/objects/<object id>" and "/manifests/<manifest file name>".
// RPC calls go to the API endpoint with JSON bodies; uploads and downloads
// go to the content endpoint with their arguments in "Dropbox-API-Arg".
// Every operation asks the OAuth connection for a token first. Throttled
// answers (429, and the write contention of parallel uploads, 409
// "too_many_write_operations"), server failures, an expired token and a
// broken exchange are sent again (see provider_retry.h): a single upload
// from a source that
// can rewind, or from the copy of a small one kept in memory; a larger
// source that cannot goes through a session, whose requests resend the
// chunk they hold.
//
// An object upload is one request: mode "add" never replaces a file, and
// Dropbox's own conflict answer is the "already exists" failure, so nothing
// is looked up first. An upload sent again after an answer that may have
// been lost, and then refused (a conflict, a session used up), is stored
// when Dropbox holds a file of its size and content hash at the path.
// The two folders are made once: the adapter remembers
// which it made or saw listed, and forgets one as soon as a listing or an
// upload finds it gone.
//
// Its only state is that knowledge of the folders (atomic flags, and a lock
// held while one is made): safe for any number of concurrent calls.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/data/adapters/http/http_adapter.h"
#include "core/data/adapters/account/oauth_adapter.h"
#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "core/data/adapters/storage/provider_retry.h"

namespace hollvane::adapters {

struct DropboxEndpoints {
  std::string API = "https://api.dropboxapi.com";
  std::string Content = "https://content.dropboxapi.com";
};

class DropboxStorageAdapter final : public IDropboxStorageAdapter {
 public:
  // Largest upload sent as one request; anything larger, or of unknown
  // length, goes through an upload session of kSessionChunk pieces. Dropbox
  // names its limit "150 MB": the margin keeps MB and MiB from mattering.
  static constexpr int64_t kSingleUploadLimit = 128LL << 20;
  static constexpr size_t kSessionChunk = 4u << 20;

  DropboxStorageAdapter(std::shared_ptr<IOAuthAdapter> oauth, HTTPAdapter http, DropboxEndpoints endpoints = {},
                        ProviderRetry retry = {});

  std::string ProviderID() const override { return kProviderDropbox; }
  bool IsConnected(const Context& ctx) override;
  Result<std::string> GetAccountEmail(const Context& ctx) override;
  Result<bool> HasObject(const Context& ctx, const std::string& id) override;
  Error UploadObject(const Context& ctx, const std::string& id, ByteSource& data, int64_t size) override;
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

 private:
  struct Listed;
  Result<ProviderToken> AccessToken(const Context& ctx);
  // Sends what `make` builds (it sets no authorisation), again while
  // Dropbox asks for it; `transfer` picks the client of contents.
  // `uncertain` is set when an attempt may have been carried out although
  // its answer did not say so (a failure of Dropbox's own, a lost answer).
  Result<HttpResponse> Send(const Context& ctx, ProviderToken& token, const std::function<HttpRequest()>& make,
                            bool transfer, bool* uncertain = nullptr);
  // Whether `path` holds a file of `size` bytes with that content hash:
  // what an upload whose answer was lost may have stored.
  bool StoredAsSent(const Context& ctx, ProviderToken& token, const std::string& path, int64_t size,
                    const std::string& content_hash);
  // The content hash and size of everything `src` yields from its start.
  static Result<std::string> HashOfSent(RewindableByteSource& src, int64_t& size);
  Result<HttpResponse> Rpc(const Context& ctx, ProviderToken& token, const std::string& path,
                           const std::string& json);
  Error EnsureFolder(const Context& ctx, ProviderToken& token, const std::string& path);
  // EnsureFolder unless the folder is known to exist.
  Error KnownFolder(const Context& ctx, ProviderToken& token, std::atomic<bool>& known, const std::string& path);
  std::atomic<bool>& FolderKnown(const std::string& folder);
  Error ListFolder(const Context& ctx, ProviderToken& token, const std::string& folder, int limit,
                   const char* failure, std::vector<Listed>& out);
  Error UploadData(const Context& ctx, ProviderToken& token, const std::string& path, ByteSource& src,
                   int64_t size, const char* mode);
  Error SimpleUpload(const Context& ctx, ProviderToken& token, const std::string& path, ByteSource& src,
                     int64_t size, const char* mode);
  // `head`: bytes already read from `src`, which come first.
  Error SessionUpload(const Context& ctx, ProviderToken& token, const std::string& path, ByteSource& src,
                      const char* mode, std::string head = {});
  Result<ClosableByteSource> DownloadFile(const Context& ctx, ProviderToken& token, const std::string& path);
  Error DeleteFile(const Context& ctx, ProviderToken& token, const std::string& path);
  Error WaitDeleteBatch(const Context& ctx, ProviderToken& token, const std::string& job);
  void RotateManifests(const Context& ctx);
  std::string ManifestPath(const std::string& id) const;

  const std::shared_ptr<IOAuthAdapter> oauth_;
  const HTTPAdapter http_;
  const DropboxEndpoints endpoints_;
  const ProviderRetry retry_;
  // The folder was made, or listed, and has not been seen missing since.
  std::atomic<bool> objects_known_{false}, manifests_known_{false};
  std::mutex folders_mu_;  // held while a folder is made
};

std::shared_ptr<DropboxStorageAdapter> NewDropboxStorageAdapter(std::shared_ptr<IOAuthAdapter> oauth,
                                                                HTTPAdapter http, DropboxEndpoints endpoints = {},
                                                                ProviderRetry retry = {});

// A Dropbox-API-Arg value: the JSON with every character outside ASCII
// written as \uXXXX, since a header carries ASCII only.
std::string DropboxApiArg(const nlohmann::json& arg);

}  // namespace hollvane::adapters
