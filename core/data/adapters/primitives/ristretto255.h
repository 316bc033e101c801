// The ristretto255 group (RFC 9496) through libsodium: element encodings,
// the one-way map from 64 bytes, and scalar arithmetic modulo the group
// order. Elements and scalars are 32-byte little-endian encodings.
//
// Thread safety: safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace hollvane::adapters::primitives {

using RistrettoElement = std::array<uint8_t, 32>;
using RistrettoScalar = std::array<uint8_t, 32>;

// Whether 32 bytes are the canonical encoding of an element (the identity,
// all zeros, included: callers that must refuse it check for it).
bool RistrettoIsValid(std::span<const uint8_t, 32> encoding);
// The one-way map of RFC 9496 section 4.3.4.
RistrettoElement RistrettoFromUniform(std::span<const uint8_t, 64> bytes);
// n * element; empty for an invalid element or an identity result.
std::optional<RistrettoElement> RistrettoScalarMult(std::span<const uint8_t, 32> n,
                                                    std::span<const uint8_t, 32> element);
// n * the generator; empty for n = 0.
std::optional<RistrettoElement> RistrettoScalarMultBase(std::span<const uint8_t, 32> n);
std::optional<RistrettoElement> RistrettoAdd(std::span<const uint8_t, 32> p, std::span<const uint8_t, 32> q);
std::optional<RistrettoElement> RistrettoSub(std::span<const uint8_t, 32> p, std::span<const uint8_t, 32> q);

// 64 bytes taken modulo the group order.
RistrettoScalar RistrettoScalarReduce(std::span<const uint8_t, 64> wide);
// 1/s; empty for s = 0.
std::optional<RistrettoScalar> RistrettoScalarInvert(std::span<const uint8_t, 32> s);
RistrettoScalar RistrettoScalarMul(std::span<const uint8_t, 32> a, std::span<const uint8_t, 32> b);
RistrettoScalar RistrettoScalarAdd(std::span<const uint8_t, 32> a, std::span<const uint8_t, 32> b);

}  // namespace hollvane::adapters::primitives
