/*
 * Computes a keyed hash of an input between two parties, where the key holder sees only a blinded
 * element. OprfBlind maps the input to a group element and multiplies it by the blind,
 * OprfBlindEvaluate multiplies that by the key, and OprfFinalize removes the blind and hashes the
 * result with the input. The same input and blind must therefore go to the first and last step.
 * Tags built on the context string keep the hashes for different purposes apart.
 */
#include "core/data/adapters/opaque/oprf.h"

#include <string_view>

#include "core/data/adapters/opaque/hash_to_group.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::adapters::opaque {
namespace {

models::Bytes Tagged(std::string_view prefix) {
  models::Bytes out = models::BytesOf(prefix);
  const models::Bytes ctx = OprfContextString();
  out.insert(out.end(), ctx.begin(), ctx.end());
  return out;
}

// Big-endian, two bytes: 300 becomes 0x01 0x2c. Lengths up to 65535 fit.
void PutLength2(models::Bytes& out, size_t n) {
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.push_back(static_cast<uint8_t>(n));
}

Error InvalidElement() { return errors::New("oprf: invalid element"); }

}  // namespace

models::Bytes OprfContextString() {
  models::Bytes out = models::BytesOf("OPRFV1-");
  out.push_back(0x00);
  const models::Bytes suite = models::BytesOf("-ristretto255-SHA512");
  out.insert(out.end(), suite.begin(), suite.end());
  return out;
}

bool ValidPeerElement(std::span<const uint8_t> encoding) {
  if (encoding.size() != 32) return false;
  std::span<const uint8_t, 32> fixed(encoding.data(), 32);
  // The identity, 32 zero bytes, is a valid encoding, so it needs its own test.
  return primitives::RistrettoIsValid(fixed) && !models::AllZero(encoding);
}

RistrettoScalar OprfHashToScalar(std::span<const uint8_t> msg, std::span<const uint8_t> dst) {
  const models::Bytes default_dst = Tagged("HashToScalar-");
  // The default tag is a named local so that the span stays valid until the return.
  if (dst.empty()) dst = default_dst;
  // The tags used here are short and the length fixed, so expansion cannot fail.
  models::Bytes uniform = ExpandMessageXmdSha512(msg, dst, 64).value();
  // Reducing 512 bits modulo an order of about 2^252 leaves a negligible bias.
  RistrettoScalar s = primitives::RistrettoScalarReduce(std::span<const uint8_t, 64>(uniform.data(), 64));
  models::WipeBuffer(uniform);
  return s;
}

Result<std::pair<RistrettoScalar, RistrettoElement>> OprfDeriveKeyPair(std::span<const uint8_t> seed,
                                                                        std::span<const uint8_t> info) {
  const models::Bytes dst = Tagged("DeriveKeyPair");
  models::Bytes input(seed.begin(), seed.end());
  PutLength2(input, info.size());
  input.insert(input.end(), info.begin(), info.end());
  // A placeholder for the counter, which each attempt overwrites in place.
  input.push_back(0);
  for (int counter = 0; counter <= 255; ++counter) {
    input.back() = static_cast<uint8_t>(counter);
    RistrettoScalar sk = OprfHashToScalar(input, dst);
    // A zero key would have the identity as its public element, so the next counter is tried. Past
    // this line the base multiplication has a nonzero scalar.
    if (models::AllZero(sk)) continue;
    models::WipeBuffer(input);
    return std::make_pair(sk, primitives::RistrettoScalarMultBase(sk).value());
  }
  models::WipeBuffer(input);
  return errors::New("oprf: key pair derivation failed");
}

Result<RistrettoElement> OprfBlind(std::span<const uint8_t> input, std::span<const uint8_t, 32> blind) {
  HV_ASSIGN_OR_RETURN(RistrettoElement point, HashToRistretto255(input, Tagged("HashToGroup-")));
  if (models::AllZero(point)) return errors::New("oprf: input hashes to the identity");
  std::optional<RistrettoElement> blinded = primitives::RistrettoScalarMult(blind, point);
  if (!blinded) return errors::New("oprf: invalid blind");
  return *blinded;
}

Result<RistrettoElement> OprfBlindEvaluate(std::span<const uint8_t, 32> key, std::span<const uint8_t> blinded) {
  // This must come first: it checks the size, on which the 32-byte span below relies.
  if (!ValidPeerElement(blinded)) return InvalidElement();
  std::optional<RistrettoElement> out =
      primitives::RistrettoScalarMult(key, std::span<const uint8_t, 32>(blinded.data(), 32));
  if (!out) return InvalidElement();
  return *out;
}

Result<primitives::Sha512Digest> OprfFinalize(std::span<const uint8_t> input, std::span<const uint8_t, 32> blind,
                                              std::span<const uint8_t> evaluated) {
  if (!ValidPeerElement(evaluated)) return InvalidElement();
  // The inverse cancels the blind: blind^-1 * (key * (blind * P)) = key * P. Zero has no inverse,
  // hence the error.
  std::optional<RistrettoScalar> inverse = primitives::RistrettoScalarInvert(blind);
  if (!inverse) return errors::New("oprf: invalid blind");
  std::optional<RistrettoElement> unblinded =
      primitives::RistrettoScalarMult(*inverse, std::span<const uint8_t, 32>(evaluated.data(), 32));
  // Wiped before the result is checked, so the failure path leaves no copy either.
  models::WipeBytes(inverse->data(), inverse->size());
  if (!unblinded) return InvalidElement();
  models::Bytes hash_input;
  // The length prefixes mark where the input ends and the element begins, so different pairs
  // cannot form the same hash input.
  PutLength2(hash_input, input.size());
  hash_input.insert(hash_input.end(), input.begin(), input.end());
  PutLength2(hash_input, unblinded->size());
  hash_input.insert(hash_input.end(), unblinded->begin(), unblinded->end());
  const models::Bytes label = models::BytesOf("Finalize");
  hash_input.insert(hash_input.end(), label.begin(), label.end());
  primitives::Sha512Digest out = primitives::Sha512(hash_input);
  models::WipeBuffer(hash_input);
  return out;
}

}  // namespace hollvane::adapters::opaque
