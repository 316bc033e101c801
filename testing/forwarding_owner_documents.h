// An owner-document adapter that hands every call to another one, for tests
// that count or alter some of them. Header-only, since the testing library
// sits below the adapters layer.
#pragma once

#include <map>
#include <memory>
#include <span>

#include "core/data/adapters/e2e/owner_document_adapter.h"

namespace hollvane::testing {

// Each override passes its arguments unchanged to the adapter in in_ and returns that adapter's
// answer as it came, errors included, so a derived class changes only what it overrides. Only
// calls made on the wrapper pass through it: when the wrapped adapter uses one of its own methods
// inside, an override here does not see that.
class ForwardingOwnerDocuments : public adapters::e2e::IOwnerDocumentAdapter {
 public:
  // Shares ownership of the adapter. The pointer must not be null, since each method goes straight
  // through it.
  explicit ForwardingOwnerDocuments(std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> in) : in_(std::move(in)) {}

  Result<adapters::e2e::OwnerDocument> Decrypt(std::span<const uint8_t> container,
                                               const std::map<uint32_t, models::Key>& keys,
                                               const adapters::e2e::DocumentLimits& limits) const override {
    return in_->Decrypt(container, keys, limits);
  }
  Result<adapters::e2e::OwnerDocumentText> OpenText(std::span<const uint8_t> container,
                                                    const std::map<uint32_t, models::Key>& keys,
                                                    const adapters::e2e::DocumentLimits& limits) const override {
    return in_->OpenText(container, keys, limits);
  }
  Result<models::Bytes> Encrypt(std::span<const uint8_t> json, uint32_t epoch,
                                const models::Key& master) const override {
    return in_->Encrypt(json, epoch, master);
  }
  Error EncryptWritten(adapters::ByteSink& out, int64_t schema, const adapters::e2e::DocumentWriting& write,
                       uint32_t epoch, const models::Key& master) const override {
    return in_->EncryptWritten(out, schema, write, epoch, master);
  }
  Result<int64_t> EncryptedSize(int64_t schema, const adapters::e2e::DocumentWriting& write) const override {
    return in_->EncryptedSize(schema, write);
  }

 protected:
  // Protected so that an override can call the wrapped adapter itself, before or after its own
  // work.
  std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> in_;
};

}  // namespace hollvane::testing
