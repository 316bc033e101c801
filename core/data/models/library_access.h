// The local library's protection record: open to whoever starts the program
// ("guest") or protected by an account's keys ("protected"). It is the one
// row of the library access table; the repository stores Keys as JSON in a
// column of its own (account_key_set.h), so the record has no JSON form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/data/models/account_key_set.h"

namespace hollvane::models {

inline constexpr std::string_view LibraryModeGuest = "guest";
inline constexpr std::string_view LibraryModeProtected = "protected";

struct LibraryAccess {
  int FormatVersion = 0;  // 1 is the only format
  int64_t Generation = 0; // above 0; every change writes the old value plus 1
  std::string Mode;       // "guest" or "protected"
  AccountKeySet Keys;     // the zero key set in the guest mode

  // The single test of a well-formed record:
  //  - format 1, generation above 0, mode exactly "guest" or "protected";
  //  - guest: the key set is entirely zero;
  //  - protected: an account id above 0, a key epoch, a keys revision above 0,
  //    a 32-byte public key, password/recovery/secrets wraps that are cells of
  //    kinds 1/2/3 at the key epoch, and a previous-master wrap that is empty,
  //    the second form (5, 0) under epoch 2 or later, or a kind-4 cell whose
  //    epoch is not 0 and lies below the key epoch.
  bool Valid() const;
};

}  // namespace hollvane::models
