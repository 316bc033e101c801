// Small secrets of the program in the desktop keyring (the Secret Service over
// D-Bus): the account session, master keys left by older versions, the
// storage providers' OAuth tokens.
//
// An item is addressed by (service name, key). It lives in the login
// collection, or in the default collection when there is no login collection,
// with the attributes "service" and "username" (the key), the label
// "Password for '<key>' on '<service>'", the content type
// "text/plain; charset=utf8", and as secret the standard base64 text (with "="
// padding) of the value; an empty value is the empty text.
//
// Guarantees:
// - Every failure of the keyring (no Secret Service on the bus, a locked
//   collection that cannot be unlocked, a D-Bus error, a stored text that is
//   not base64, the caller's context ending) is the one error
//   consts::ErrKeyringUnavailable. A missing item is not a failure.
// - A failed call changes nothing that is stored.
// - Calls block. The collection is unlocked before it is searched or written,
//   and when the desktop asks the user to unlock it the call waits for the
//   answer, but never longer than the caller's Context lives: cancelling it or
//   reaching its deadline dismisses the prompt and ends the call.
// - Safe from several threads at once. Each call talks to the Secret Service
//   anew; nothing is cached between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/lib/result.h"

namespace hollvane::adapters {

class IKeyringAdapter {
 public:
  virtual ~IKeyringAdapter() = default;

  // The item's bytes, or nothing when there is no such item.
  virtual Result<std::optional<std::vector<uint8_t>>> Get(const Context& ctx, std::string_view key) = 0;
  // Stores `value` under `key`, replacing the item already there.
  virtual Error Set(const Context& ctx, std::string_view key, std::span<const uint8_t> value) = 0;
  // Removes the item; a missing item counts as removed.
  virtual Error Delete(const Context& ctx, std::string_view key) = 0;
};

class KeyringAdapter final : public IKeyringAdapter {
 public:
  // `service`: the keyring service name under which every item is stored
  // (build_config::kKeyringService for the program).
  explicit KeyringAdapter(std::string service) : service_(std::move(service)) {}

  Result<std::optional<std::vector<uint8_t>>> Get(const Context& ctx, std::string_view key) override;
  Error Set(const Context& ctx, std::string_view key, std::span<const uint8_t> value) override;
  Error Delete(const Context& ctx, std::string_view key) override;

 private:
  const std::string service_;  // constant after construction
};

}  // namespace hollvane::adapters
