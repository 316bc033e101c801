/*
 * Normalises text to NFKC in two utf8proc passes, decomposing into a code point buffer and then
 * composing and encoding within it.
 */
#include "core/data/adapters/primitives/nfkc.h"

#include <utf8proc.h>

#include <vector>

namespace hollvane::adapters::primitives {

models::SecretBytes NfkcBytes(std::string_view text) {
  // utf8proc_map would leave copies of the password in freed memory, so the
  // code points go through a buffer of ours that is wiped afterwards.
  constexpr auto kOptions = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT);
  const auto* in = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto in_len = static_cast<utf8proc_ssize_t>(text.size());
  std::vector<utf8proc_int32_t> points(text.size() + 1, 0);
  utf8proc_ssize_t n = utf8proc_decompose(in, in_len, points.data(), static_cast<utf8proc_ssize_t>(points.size()),
                                          kOptions);
  // A result above the capacity is the size needed. U+FDFA is 3 bytes but decomposes to 18 code
  // points, more than the 4 slots, so the pass is repeated.
  if (n > static_cast<utf8proc_ssize_t>(points.size())) {
    models::WipeBuffer(points);
    points.assign(static_cast<size_t>(n) + 1, 0);
    n = utf8proc_decompose(in, in_len, points.data(), static_cast<utf8proc_ssize_t>(points.size()), kOptions);
  }
  // Overwrites the code points with UTF-8 in place; n changes from a code point count to a byte
  // count.
  if (n >= 0) n = utf8proc_reencode(points.data(), n, kOptions);
  models::SecretBytes out = n < 0 ? models::SecretBytes(text)
                                  : models::SecretBytes(std::span<const uint8_t>(
                                        reinterpret_cast<const uint8_t*>(points.data()), static_cast<size_t>(n)));
  models::WipeBuffer(points);
  return out;
}

}  // namespace hollvane::adapters::primitives
