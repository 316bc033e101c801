// The OPRF of ristretto255-SHA512 (RFC 9497), base mode (0x00): what the
// OPAQUE exchange needs of it on either side.
//
// Elements and scalars are 32-byte encodings (primitives/ristretto255.h).
// Every element taken from outside must be canonical and not the identity;
// Blind and Evaluate refuse the identity where the RFC does.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "core/data/adapters/primitives/ristretto255.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/models/bytes.h"
#include "core/lib/result.h"

namespace hollvane::adapters::opaque {

using primitives::RistrettoElement;
using primitives::RistrettoScalar;

// "OPRFV1-" 0x00 "-ristretto255-SHA512".
models::Bytes OprfContextString();

// A canonical encoding of an element other than the identity.
bool ValidPeerElement(std::span<const uint8_t> encoding);

// HashToScalar with the tag "HashToScalar-" + context, or `dst` when given.
RistrettoScalar OprfHashToScalar(std::span<const uint8_t> msg, std::span<const uint8_t> dst = {});

// DeriveKeyPair(seed, info): the private scalar and its public element.
// Fails only in the 2^-2000 case the RFC names.
Result<std::pair<RistrettoScalar, RistrettoElement>> OprfDeriveKeyPair(std::span<const uint8_t> seed,
                                                                        std::span<const uint8_t> info);

// blind * HashToGroup(input); fails when the input hashes to the identity or
// the blind is zero.
Result<RistrettoElement> OprfBlind(std::span<const uint8_t> input, std::span<const uint8_t, 32> blind);

// key * blinded, for the server side; fails for an invalid or identity element.
Result<RistrettoElement> OprfBlindEvaluate(std::span<const uint8_t, 32> key, std::span<const uint8_t> blinded);

// Hash(len(input) || input || len(N) || N || "Finalize") with N =
// blind^-1 * evaluated; fails for an invalid or identity element.
Result<primitives::Sha512Digest> OprfFinalize(std::span<const uint8_t> input, std::span<const uint8_t, 32> blind,
                                              std::span<const uint8_t> evaluated);

}  // namespace hollvane::adapters::opaque
