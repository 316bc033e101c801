/*
 * Turns outside input into account values: the service's numbers and keys become an AccountInfo,
 * and the user's signature text becomes its normalized form. Both functions check before they hand
 * anything back, one through a Result and the other through a flag.
 */
#include "core/data/models/account.h"

#include <utf8proc.h>

#include <cstdlib>

#include "core/data/models/unicode.h"

namespace hollvane::models {

Result<AccountInfo> NewAccountInfo(int64_t id, std::string handle, Bytes public_key, uint64_t key_epoch,
                                   int64_t keys_revision) {
  // The epoch is checked at 64 bits because the cast below would turn 0x100000000 into 0
  // unnoticed.
  if (id <= 0 || key_epoch > 0xFFFFFFFFull) return errors::New("account: invalid account_id or key_epoch");
  AccountInfo info;
  info.ID = id;
  info.Handle = std::move(handle);
  info.PublicKey = std::move(public_key);
  info.KeyVersion = {static_cast<uint32_t>(key_epoch), keys_revision};
  return info;
}

namespace {

bool IsControl(utf8proc_int32_t c) { return (c >= 0x00 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::pair<std::string, bool> NormalizeSignature(std::string_view text) {
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                   &mapped, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
  if (n < 0) return {"", false};
  std::string normalized(reinterpret_cast<const char*>(mapped), static_cast<size_t>(n));
  // utf8proc allocates the mapped text with malloc, so it is released with free once copied.
  std::free(mapped);

  // Trimming and counting follow NFKC, which can change both: a no-break space becomes a plain
  // space, and the single "fi" ligature becomes two code points.
  const std::string result(TrimSpace(normalized));
  size_t count = 0;
  // `count` is the number of code points already accepted, so the 65th is the one refused.
  for (size_t i = 0; i < result.size(); ++count) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(result.data() + i),
                                                  static_cast<utf8proc_ssize_t>(result.size() - i), &c);
    // Too long and control characters give the same answer, so one pass does.
    if (len <= 0 || count == 64 || IsControl(c)) return {"", false};
    i += static_cast<size_t>(len);
  }
  return {result, true};
}

}  // namespace hollvane::models
