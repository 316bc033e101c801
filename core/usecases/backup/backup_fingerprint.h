// One digest of what decides whether a backup changed: a manifest's key
// epoch, account, object records and payload, that is its comparable state,
// less the objects' data keys. Two manifests whose fingerprints are equal
// hold the same library and the same files at the same paths, sizes and
// times, under the same object names; only a new data key for an object
// (which a backup makes only for an object it uploads) goes unseen.
//
// A run that finds the library's fingerprint equal to that of the newest
// stored manifest, whose sealed bytes it checked, knows that the manifest
// a full run would compare with says the same: it need not load it.
//
// Thread safety: stateless functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/data/adapters/primitives/sha2.h"
#include "core/data/models/backup_manifest.h"

namespace hollvane::usecases {

// Whether the manifest's encoding succeeds: every text is UTF-8 and every
// embedding value finite. A manifest that does not encode equals nothing.
bool ManifestEncodes(const models::BackupManifest& m);

// Nothing for a manifest that does not encode. Every member is hashed with
// its length or its presence, so that no two states run together; an
// embedding value by its bits, as the encodings tell 0 from -0.
std::optional<adapters::primitives::Sha256Digest> BackupContentFingerprint(const models::BackupManifest& m);

// The fingerprint in two steps, for a caller that has the payload well
// before the objects: the payload's digest, then the fingerprint of the
// rest over it. Nothing when that part does not encode.
std::optional<adapters::primitives::Sha256Digest> BackupPayloadDigest(const models::BackupPayload& p);
std::optional<adapters::primitives::Sha256Digest> BackupContentFingerprint(
    uint32_t key_epoch, int64_t account_id, const std::vector<models::BackupObjectRecord>& objects,
    const adapters::primitives::Sha256Digest& payload);

// The SHA-256 of a sealed manifest, by which a kept snapshot is known again.
adapters::primitives::Sha256Digest SealedManifestDigest(std::span<const uint8_t> sealed);

}  // namespace hollvane::usecases
