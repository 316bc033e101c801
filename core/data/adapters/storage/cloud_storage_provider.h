// What the backup keeps at a cloud storage provider, and the interfaces
// through which it is reached.
//
// A provider stores objects (one encrypted media file each, under an id the
// caller chooses) and manifests (one sealed snapshot each, numbered by the
// sequence carried in the file's name). Every call but ProviderID takes the
// caller's context first and may block on the network until it ends.
// Returned streams belong to the caller; destroying one closes it.
// Implementations are safe for concurrent use from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/data/adapters/byte_stream.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/lib/result.h"
#include "core/lib/time.h"

namespace hollvane::adapters {

inline constexpr const char* kProviderGoogleDrive = "gdrive";
inline constexpr const char* kProviderDropbox = "dropbox";

// One stored manifest as a listing or a staging reports it.
struct BackupManifestInfo {
  // The provider's id of the file; from the multi-provider adapter always a
  // composite id naming the file at each provider.
  std::string ID;
  int64_t Sequence = 0;
  std::string Filename;
  // Bytes stored (at staging: the size passed in).
  int64_t Size = 0;
  // The provider's time of the file; at staging the local time it finished.
  Time UpdatedAt{};
  friend bool operator==(const BackupManifestInfo&, const BackupManifestInfo&) = default;
};

using ClosableByteSource = std::unique_ptr<ByteSource>;

struct LatestManifest {
  ClosableByteSource Stream;
  int64_t Sequence = 0;
};

// What the backup use cases need of storage. `size` passed with a stream is
// the exact number of bytes it yields.
class IBackupStorageAdapter {
 public:
  virtual ~IBackupStorageAdapter() = default;

  virtual Result<bool> HasObject(const Context& ctx, const std::string& id) = 0;
  // Never overwrites: an existing object fails with ErrBackupObjectExists
  // without the stream being read. The multi-provider adapter writes every
  // provider that lacks the object and then fails with ErrBackupObjectExists
  // when one held it already (its copy may be another encryption); when a
  // provider failed otherwise, with those failures alone.
  virtual Error UploadObject(const Context& ctx, const std::string& id, ByteSource& data, int64_t size) = 0;
  // UploadObject of an object that listings the caller read during this run
  // showed absent at the providers named in `listed_absent` (by ProviderID):
  // those are written without being asked first whether they hold it, so
  // that a new object costs one upload per provider. Otherwise the same as
  // UploadObject.
  virtual Error UploadListedObject(const Context& ctx, const std::string& id, ByteSource& data, int64_t size,
                                   const std::vector<std::string>& listed_absent) {
    (void)listed_absent;
    return UploadObject(ctx, id, data, size);
  }
  virtual Result<ClosableByteSource> DownloadObject(const Context& ctx, const std::string& id) = 0;
  // Every stored object id. The multi-provider adapter may return ids
  // together with an error (some providers failed); `ids` is then what the
  // others listed.
  virtual Error ListObjects(const Context& ctx, std::vector<std::string>& ids) = 0;
  virtual Error DeleteObjects(const Context& ctx, const std::vector<std::string>& ids) = 0;

  // Stores a new manifest file for `sequence`, leaving every other one; the
  // entry may come back together with an error (see the multi adapter).
  virtual Error StageManifest(const Context& ctx, int64_t sequence, ByteSource& data, int64_t size,
                              BackupManifestInfo& staged) = 0;
  // StageManifest, then keeps the five highest sequences (failures to
  // delete the others are ignored).
  virtual Error SaveManifest(const Context& ctx, int64_t sequence, ByteSource& data, int64_t size) = 0;
  virtual Result<ClosableByteSource> ReadManifest(const Context& ctx, const std::string& id) = 0;
  virtual Error DeleteManifestFile(const Context& ctx, const std::string& id) = 0;
  // Deletes the first listed manifest of that sequence; none is success.
  virtual Error DeleteManifest(const Context& ctx, int64_t sequence) = 0;
  // None stored: ErrBackupManifestNotFound.
  virtual Result<LatestManifest> GetLatestManifest(const Context& ctx) = 0;
  // Highest sequence first; a manifests folder not made yet lists empty.
  // Entries may come back together with an error.
  virtual Error ListManifests(const Context& ctx, std::vector<BackupManifestInfo>& out) = 0;
};

// One provider.
class ICloudStorageProvider : public IBackupStorageAdapter {
 public:
  virtual std::string ProviderID() const = 0;
  // A stored token with an access or refresh token; no network request.
  virtual bool IsConnected(const Context& ctx) = 0;
  virtual Result<std::string> GetAccountEmail(const Context& ctx) = 0;
};

// A provider that finds an object by a look-up before reading it (Google
// Drive keeps files under ids of its own, and may hold one name twice): one
// listing tells the files of every object, each then read in one request. A
// run that downloads many objects lists once instead of looking each up.
class IObjectFileListing {
 public:
  virtual ~IObjectFileListing() = default;
  // Object id to its files, in the provider's order.
  using ObjectFiles = std::unordered_map<std::string, std::vector<std::string>>;
  virtual Error ListObjectFiles(const Context& ctx, ObjectFiles& files) = 0;
  // The stored bytes of one listed file; a file gone since the listing
  // fails as DownloadObject fails for a missing object.
  virtual Result<ClosableByteSource> DownloadObjectFile(const Context& ctx, const std::string& file) = 0;
};

// Held by kind by the container and the backup presenter.
class IGoogleDriveStorageAdapter : public ICloudStorageProvider {};
class IDropboxStorageAdapter : public ICloudStorageProvider {};

// Every connected provider presented as one store.
class IMultiBackupStorageAdapter : public IBackupStorageAdapter {
 public:
  virtual const std::vector<std::shared_ptr<ICloudStorageProvider>>& Providers() const = 0;
  // The configured providers that answer IsConnected, in provider order.
  virtual std::vector<std::shared_ptr<ICloudStorageProvider>> ActiveProviders(const Context& ctx) = 0;
  // Provider id to present, for every provider whose check succeeded;
  // `presence` is filled even when an error is returned.
  virtual Error ObjectPresence(const Context& ctx, const std::string& id, std::map<std::string, bool>& presence) = 0;
  // Copies one object to the connected providers that lack it.
  virtual Error ReconcileObject(const Context& ctx, const std::string& id) = 0;
  virtual Error ReconcileAllObjects(const Context& ctx) = 0;
};

}  // namespace hollvane::adapters
