// The envelope of an unfinished account request, the document that the
// account use cases seal under the master key:
//
//   {"schema": 2, "pending": <the AccountPending JSON form, account_pending.h>}
//
// Schema 2 is written; 1 and 2 are read (they carry the same members).
#pragma once

#include <string>
#include <string_view>

#include "core/data/models/account_pending.h"
#include "core/lib/result.h"

namespace hollvane::models {

// The envelope's bytes. They hold the request's token and body: the caller
// wipes them once sealed.
Result<std::string> AuthPendingEncode(const AccountPending& pending);
// The request inside an envelope of schema 1 or 2. Any other schema, a
// missing "pending" object, or bad JSON gives ErrKeyWrapsMismatch.
Result<AccountPending> AuthPendingDecode(std::string_view data);

}  // namespace hollvane::models
