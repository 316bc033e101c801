/*
 * Fills libargon2's context from the input, runs one derivation and hands the tag over as
 * SecretBytes. Parameters are not checked here: the library judges them, and its refusal becomes
 * the error text.
 */
#include "core/data/adapters/primitives/argon2id.h"

#include <argon2.h>

#include <string>
#include <vector>

namespace hollvane::adapters::primitives {

Result<models::SecretBytes> Argon2id(const Argon2idInput& input) {
  std::vector<uint8_t> out(input.length, 0);
  // libargon2 takes non-const pointers but only reads the inputs (no clearing
  // flags are set).
  auto ptr = [](std::span<const uint8_t> s) { return s.empty() ? nullptr : const_cast<uint8_t*>(s.data()); };
  // Zeroed, so the allocation callbacks stay null and libargon2 uses its own allocator.
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = input.length;
  ctx.pwd = ptr(input.password);
  ctx.pwdlen = static_cast<uint32_t>(input.password.size());
  ctx.salt = ptr(input.salt);
  ctx.saltlen = static_cast<uint32_t>(input.salt.size());
  ctx.secret = ptr(input.secret);
  ctx.secretlen = static_cast<uint32_t>(input.secret.size());
  ctx.ad = ptr(input.associated_data);
  ctx.adlen = static_cast<uint32_t>(input.associated_data.size());
  ctx.t_cost = input.passes;
  ctx.m_cost = input.memory_kib;
  ctx.lanes = input.lanes;
  // Threads affect only speed, while lanes change the result.
  ctx.threads = input.lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    models::WipeBuffer(out);
    return errors::New(std::string("argon2id: ") + argon2_error_message(rc));
  }
  // Moved, so no second copy of the tag stays behind in `out`.
  return models::SecretBytes(std::move(out));
}

}  // namespace hollvane::adapters::primitives
