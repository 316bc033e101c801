// An in-memory storage provider for tests of the code above the providers,
// with switches that make single operations fail. Header-only, since the
// testing library sits below the adapters layer.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "core/data/consts/errors.h"

namespace hollvane::testing {

// Serves a string it owns, piece by piece. The position stops at the end, so further reads return
// 0, which ReadAllBytes takes as the end of the stream.
class StringByteSource final : public adapters::ByteSource {
 public:
  explicit StringByteSource(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<uint8_t> out) override {
    // With 10 bytes and a buffer of 4, successive reads give 4, 4, 2 and then 0.
    size_t n = std::min(out.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, out.data());
    pos_ += n;
    return n;
  }
 private:
  std::string data_;
  size_t pos_ = 0;
};

// Reads a stream to its end; with `keep` false only counts its bytes, and
// what comes back is empty.
inline Result<std::string> ReadAllBytes(adapters::ByteSource& src, bool keep, int64_t& count) {
  std::string out;
  count = 0;
  uint8_t buf[4096];
  for (;;) {
    Result<size_t> n = src.Read(buf);
    if (!n.ok()) return n.error();
    if (*n == 0) return out;
    // Counted even when the bytes are dropped, so that callers can still compare the total with
    // the announced size. A stream of 10000 bytes adds 4096, 4096 and 1808.
    count += static_cast<int64_t>(*n);
    if (keep) out.append(reinterpret_cast<const char*>(buf), *n);
  }
}
inline Result<std::string> ReadAllBytes(adapters::ByteSource& src) {
  int64_t count = 0;
  return ReadAllBytes(src, true, count);
}

// The storage operations lock mu and pass through Hit, which counts the call and may return a
// switched-on error, before they touch the contents. The mutex is not recursive, so code holding
// it must not call another locking operation or destroy a stream from this provider.
class MemoryCloudProvider final : public adapters::ICloudStorageProvider {
 public:
  explicit MemoryCloudProvider(std::string id) : id_(std::move(id)) {}

  struct Manifest {
    std::string ID;
    int64_t Sequence = 0;
    std::string Data;
    Time UpdatedAt{};
  };

  // Switches and contents; guarded by mu.
  std::mutex mu;
  // Only IsConnected reports this; the storage operations work regardless, and need an entry in
  // `fail` to return an error.
  bool connected = true;
  // The keys are method names, such as "UploadObject". An entry stays in force until the test
  // removes it. SaveManifest runs StageManifest too, so an entry for either one fails a save.
  std::map<std::string, Error> fail;  // operation name to the error it returns
  std::map<std::string, std::string> objects;
  std::vector<Manifest> manifests;
  std::map<std::string, int> calls;  // operation name to times called
  // False: an uploaded object or a saved manifest is read to its end and
  // counted, and nothing of it is kept (benchmarks that measure the
  // uploader's memory, as a real provider sends what it reads); such a
  // manifest is listed, and reads back, empty.
  bool keep_objects = true;
  // Counts completed uploads, whereas `calls` also includes refused and failed ones.
  int64_t uploaded_objects = 0;
  int closedStreams = 0;
  // Called as each upload or download begins, outside the lock; set
  // before use.
  std::function<void(const std::string& id)> onUpload;
  std::function<void(const std::string& id)> onDownload;
  // Stamped on each new manifest and not advanced here; a test that needs different times sets it
  // between saves.
  Time nextUpdatedAt = FromUnixSeconds(1'700'000'000);

  std::string ProviderID() const override { return id_; }
  bool IsConnected(const Context&) override {
    std::lock_guard l(mu);
    return connected;
  }
  Result<std::string> GetAccountEmail(const Context&) override { return id_ + "@example.test"; }

  Result<bool> HasObject(const Context&, const std::string& id) override {
    std::lock_guard l(mu);
    if (Error e = Hit("HasObject")) return e;
    return objects.count(id) > 0;
  }
  Error UploadObject(const Context&, const std::string& id, adapters::ByteSource& data, int64_t size) override {
    if (onUpload) onUpload(id);
    {
      // The lock ends before the source is read, so a slow source does not block other operations,
      // and one that takes mu itself does not deadlock.
      std::lock_guard l(mu);
      if (Error e = Hit("UploadObject")) return e;
      if (objects.count(id)) return consts::ErrBackupObjectExists;
    }
    int64_t read = 0;
    HV_ASSIGN_OR_RETURN(std::string bytes, ReadAllBytes(data, keep_objects, read));
    // A stream shorter or longer than announced fails the upload before anything is stored.
    if (read != size) return errors::New("size mismatch");
    std::lock_guard l(mu);
    ++uploaded_objects;
    // When nothing is kept, the id is not recorded either: HasObject stays false and the same id
    // can be uploaded again.
    if (keep_objects) objects[id] = std::move(bytes);
    return {};
  }
  Result<adapters::ClosableByteSource> DownloadObject(const Context&, const std::string& id) override {
    if (onDownload) onDownload(id);
    std::lock_guard l(mu);
    if (Error e = Hit("DownloadObject")) return e;
    auto it = objects.find(id);
    if (it == objects.end()) return consts::ErrNotFound;
    // The stream gets its own copy of the data, so deleting the object later does not disturb a
    // download in progress.
    return Stream(it->second);
  }
  Error ListObjects(const Context&, std::vector<std::string>& ids) override {
    std::lock_guard l(mu);
    // Cleared before the failure check, so a failed call leaves an empty list and not the caller's
    // old entries.
    ids.clear();
    if (Error e = Hit("ListObjects")) return e;
    for (const auto& [k, v] : objects) ids.push_back(k);
    return {};
  }
  Error DeleteObjects(const Context&, const std::vector<std::string>& ids) override {
    std::lock_guard l(mu);
    if (Error e = Hit("DeleteObjects")) return e;
    for (const auto& id : ids) objects.erase(id);
    return {};
  }
  Error StageManifest(const Context&, int64_t sequence, adapters::ByteSource& data, int64_t size,
                      adapters::BackupManifestInfo& staged) override {
    staged = {};
    {
      std::lock_guard l(mu);
      if (Error e = Hit("StageManifest")) return e;
    }
    int64_t read = 0;
    HV_ASSIGN_OR_RETURN(std::string bytes, ReadAllBytes(data, keep_objects, read));
    if (read != size) return errors::New("size mismatch");
    std::lock_guard l(mu);
    // With the provider id "mem", two manifests present and sequence 7, the ID is "mem-m3-7". A
    // manifest with the same sequence is added beside the earlier one, not in its place.
    Manifest m{id_ + "-m" + std::to_string(manifests.size() + 1) + "-" + std::to_string(sequence), sequence,
               std::move(bytes), nextUpdatedAt};
    // Filled in before `m` is moved into the list, which would leave its ID unusable here.
    staged = {m.ID, sequence, "manifest-" + std::to_string(sequence) + ".bin", size, m.UpdatedAt};
    manifests.push_back(std::move(m));
    return {};
  }
  Error SaveManifest(const Context& ctx, int64_t sequence, adapters::ByteSource& data, int64_t size) override {
    {
      // This lock has to be released before StageManifest, which takes mu itself.
      std::lock_guard l(mu);
      if (Error e = Hit("SaveManifest")) return e;
    }
    adapters::BackupManifestInfo info;
    HV_RETURN_IF_ERROR(StageManifest(ctx, sequence, data, size, info));
    std::lock_guard l(mu);
    std::sort(manifests.begin(), manifests.end(), [](auto& a, auto& b) { return a.Sequence > b.Sequence; });
    // After the descending sort this drops the lowest sequences: saving 6 after 1 to 5 removes 1.
    // Staging alone does not prune.
    if (manifests.size() > 5) manifests.resize(5);
    return {};
  }
  Result<adapters::ClosableByteSource> ReadManifest(const Context&, const std::string& id) override {
    std::lock_guard l(mu);
    if (Error e = Hit("ReadManifest")) return e;
    for (const auto& m : manifests)
      if (m.ID == id) return Stream(m.Data);
    return consts::ErrBackupManifestNotFound;
  }
  Error DeleteManifestFile(const Context&, const std::string& id) override {
    std::lock_guard l(mu);
    if (Error e = Hit("DeleteManifestFile")) return e;
    // Removes by file ID, leaving others of the same sequence; DeleteManifest removes the first
    // match by sequence. Both succeed when nothing matches.
    std::erase_if(manifests, [&](const Manifest& m) { return m.ID == id; });
    return {};
  }
  Error DeleteManifest(const Context&, int64_t sequence) override {
    std::lock_guard l(mu);
    if (Error e = Hit("DeleteManifest")) return e;
    auto it = std::find_if(manifests.begin(), manifests.end(), [&](auto& m) { return m.Sequence == sequence; });
    if (it != manifests.end()) manifests.erase(it);
    return {};
  }
  Result<adapters::LatestManifest> GetLatestManifest(const Context&) override {
    std::lock_guard l(mu);
    if (Error e = Hit("GetLatestManifest")) return e;
    // Points into `manifests`, so it is valid only while mu is held. Among equal sequences the one
    // stored first wins.
    const Manifest* best = nullptr;
    for (const auto& m : manifests)
      if (!best || m.Sequence > best->Sequence) best = &m;
    if (!best) return consts::ErrBackupManifestNotFound;
    return adapters::LatestManifest{Stream(best->Data), best->Sequence};
  }
  Error ListManifests(const Context&, std::vector<adapters::BackupManifestInfo>& out) override {
    std::lock_guard l(mu);
    out.clear();
    if (Error e = Hit("ListManifests")) return e;
    for (const auto& m : manifests)
      out.push_back({m.ID, m.Sequence, "manifest-" + std::to_string(m.Sequence) + ".bin",
                     static_cast<int64_t>(m.Data.size()), m.UpdatedAt});
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.Sequence > b.Sequence; });
    return {};
  }

 private:
  // Counts a call and returns its switched-on failure; mu held.
  Error Hit(const std::string& op) {
    ++calls[op];
    auto it = fail.find(op);
    return it == fail.end() ? Error() : it->second;
  }
  // A stream that counts its closing.
  adapters::ClosableByteSource Stream(std::string data) {
    // The destructor locks the provider's mutex, so the provider must outlive its streams.
    struct Counted final : adapters::ByteSource {
      Counted(std::string d, MemoryCloudProvider* o) : inner(std::move(d)), owner(o) {}
      ~Counted() override {
        std::lock_guard l(owner->mu);
        ++owner->closedStreams;
      }
      Result<size_t> Read(std::span<uint8_t> out) override { return inner.Read(out); }
      StringByteSource inner;
      MemoryCloudProvider* owner;
    };
    return std::make_unique<Counted>(std::move(data), this);
  }

  const std::string id_;
};

}  // namespace hollvane::testing
