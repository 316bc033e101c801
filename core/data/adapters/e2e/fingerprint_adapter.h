// Fingerprints of account public keys, which people compare by eye:
// the first 16 bytes of SHA-256(prefix "/v1/fingerprint" || the 32-byte key).
// The account panel shows them as 8 groups of 4 upper-case hex digits
// (Fingerprint::Groups).
//
// Object names: opaque keyed names for stored objects, HMAC-SHA256 under a
// name key of the kind byte and a 32-byte identifier, cut to 16 bytes and
// written as 32 lower-case hex digits. Cloud backup names each media object
// with the account's NameKey, kind 1 and the photo's SHA-256.
//
// Thread safety: both adapters are immutable; calls may run in parallel.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/data/models/key.h"
#include "core/lib/result.h"

namespace hollvane::adapters::e2e {

class IFingerprintAdapter {
 public:
  virtual ~IFingerprintAdapter() = default;
  // FormatError container "public key" field "length" unless 32 bytes.
  virtual Result<models::Fingerprint> Fingerprint(std::span<const uint8_t> public_key) const = 0;
};

// The prefix rule, then the label.
Result<std::shared_ptr<IFingerprintAdapter>> NewFingerprintAdapter(std::string prefix);

// Names of one name key and kind, the key set up once: a backup names every
// photo of the library. Belongs to one thread at a time; its key state is
// wiped when it goes.
class IObjectNamer {
 public:
  virtual ~IObjectNamer() = default;
  virtual std::string Name(std::span<const uint8_t, 32> identifier) = 0;
};

class IObjectIDAdapter {
 public:
  virtual ~IObjectIDAdapter() = default;
  virtual std::unique_ptr<IObjectNamer> Namer(const models::Key& name_key, uint8_t kind) const = 0;
  // One name: Namer(name_key, kind)->Name(identifier).
  std::string ObjectName(const models::Key& name_key, uint8_t kind, std::span<const uint8_t, 32> identifier) const {
    return Namer(name_key, kind)->Name(identifier);
  }
};

class ObjectIDAdapter final : public IObjectIDAdapter {
 public:
  std::unique_ptr<IObjectNamer> Namer(const models::Key& name_key, uint8_t kind) const override;
};

}  // namespace hollvane::adapters::e2e
