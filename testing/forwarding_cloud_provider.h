// A storage provider that hands every call to another one, for tests that
// step in before or after some of them (hold an upload, count a listing).
// Header-only, since the testing library sits below the adapters layer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/storage/cloud_storage_provider.h"

namespace hollvane::testing {

// Passes each call with its arguments unchanged to the provider in in_ and returns that provider's
// result as it is. A subclass overrides just the methods it wants to step into and calls the base
// version, or in_ directly, to carry on. Calls that the inner provider makes on itself do not come
// back through this object, so an override sees only what callers ask of the wrapper.
class ForwardingCloudProvider : public adapters::ICloudStorageProvider {
 public:
  // The pointer must not be null, since the methods use it unchecked.
  explicit ForwardingCloudProvider(std::shared_ptr<adapters::ICloudStorageProvider> in) : in_(std::move(in)) {}

  std::string ProviderID() const override { return in_->ProviderID(); }
  bool IsConnected(const Context& ctx) override { return in_->IsConnected(ctx); }
  Result<std::string> GetAccountEmail(const Context& ctx) override { return in_->GetAccountEmail(ctx); }
  Result<bool> HasObject(const Context& ctx, const std::string& id) override { return in_->HasObject(ctx, id); }
  Error UploadObject(const Context& ctx, const std::string& id, adapters::ByteSource& data, int64_t size) override {
    return in_->UploadObject(ctx, id, data, size);
  }
  // Forwarded separately from UploadObject: a subclass that holds or counts uploads has to
  // override both to catch each one.
  Error UploadListedObject(const Context& ctx, const std::string& id, adapters::ByteSource& data, int64_t size,
                           const std::vector<std::string>& listed_absent) override {
    return in_->UploadListedObject(ctx, id, data, size, listed_absent);
  }
  Result<adapters::ClosableByteSource> DownloadObject(const Context& ctx, const std::string& id) override {
    return in_->DownloadObject(ctx, id);
  }
  // The inner provider fills ids directly, so an override can look at the listing once the
  // forwarded call returns.
  Error ListObjects(const Context& ctx, std::vector<std::string>& ids) override { return in_->ListObjects(ctx, ids); }
  Error DeleteObjects(const Context& ctx, const std::vector<std::string>& ids) override {
    return in_->DeleteObjects(ctx, ids);
  }
  // Staging and SaveManifest are separate paths too; overriding one leaves the other untouched.
  Error StageManifest(const Context& ctx, int64_t sequence, adapters::ByteSource& data, int64_t size,
                      adapters::BackupManifestInfo& staged) override {
    return in_->StageManifest(ctx, sequence, data, size, staged);
  }
  Error SaveManifest(const Context& ctx, int64_t sequence, adapters::ByteSource& data, int64_t size) override {
    return in_->SaveManifest(ctx, sequence, data, size);
  }
  Result<adapters::ClosableByteSource> ReadManifest(const Context& ctx, const std::string& id) override {
    return in_->ReadManifest(ctx, id);
  }
  Error DeleteManifestFile(const Context& ctx, const std::string& id) override {
    return in_->DeleteManifestFile(ctx, id);
  }
  Error DeleteManifest(const Context& ctx, int64_t sequence) override { return in_->DeleteManifest(ctx, sequence); }
  Result<adapters::LatestManifest> GetLatestManifest(const Context& ctx) override {
    return in_->GetLatestManifest(ctx);
  }
  Error ListManifests(const Context& ctx, std::vector<adapters::BackupManifestInfo>& out) override {
    return in_->ListManifests(ctx, out);
  }

 protected:
  // Shared ownership keeps the inner provider alive as long as the wrapper. The pointer is const
  // and cannot be switched to another provider, though the provider itself may still change.
  const std::shared_ptr<adapters::ICloudStorageProvider> in_;
};

}  // namespace hollvane::testing
