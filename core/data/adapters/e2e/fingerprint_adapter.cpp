/*
 * Computes key fingerprints and stored-object names, both as a digest cut to a short prefix. The
 * fingerprint adapter builds its label once, when it is made, and hashes that label followed by
 * the public key. An object namer likewise sets up its HMAC key once and then serves any number of
 * identifiers.
 */
#include "core/data/adapters/e2e/fingerprint_adapter.h"

#include <algorithm>
#include <array>

#include "core/data/adapters/e2e/format.h"
#include "core/data/adapters/e2e/transcript.h"
#include "core/data/adapters/primitives/hmac.h"
#include "core/data/adapters/primitives/sha2.h"

namespace hollvane::adapters::e2e {
namespace {

class FingerprintAdapter final : public IFingerprintAdapter {
 public:
  explicit FingerprintAdapter(std::string label) : label_(std::move(label)) {}

  Result<models::Fingerprint> Fingerprint(std::span<const uint8_t> public_key) const override {
    // With the key's length fixed and the label constant, the hashed text splits in one way only.
    if (public_key.size() != 32) return FormatErr("public key", "length");
    const primitives::Sha256Digest digest = primitives::Sha256(Transcript(label_).Raw(public_key).bytes());
    models::Fingerprint out;
    // The size of Value decides how much of the 32-byte digest is kept.
    std::copy(digest.begin(), digest.begin() + out.Value.size(), out.Value.begin());
    return out;
  }

 private:
  const std::string label_;
};

}  // namespace

Result<std::shared_ptr<IFingerprintAdapter>> NewFingerprintAdapter(std::string prefix) {
  HV_RETURN_IF_ERROR(CheckPrefix(prefix));
  return std::shared_ptr<IFingerprintAdapter>(std::make_shared<FingerprintAdapter>(prefix + "/v1/fingerprint"));
}

namespace {

class ObjectNamer final : public IObjectNamer {
 public:
  ObjectNamer(const models::Key& name_key, uint8_t kind) : mac_(name_key.bytes()), kind_(kind) {}

  std::string Name(std::span<const uint8_t, 32> identifier) override {
    std::array<uint8_t, 33> message;
    // The kind leads the message, so one identifier gets unrelated names under kinds 1 and 2.
    message[0] = kind_;
    std::copy(identifier.begin(), identifier.end(), message.begin() + 1);
    const primitives::Sha256Digest mac = mac_.Mac(message);
    return models::HexLower(std::span(mac).first(16));
  }

 private:
  primitives::HmacSha256Key mac_;
  const uint8_t kind_;
};

}  // namespace

std::unique_ptr<IObjectNamer> ObjectIDAdapter::Namer(const models::Key& name_key, uint8_t kind) const {
  return std::make_unique<ObjectNamer>(name_key, kind);
}

}  // namespace hollvane::adapters::e2e
