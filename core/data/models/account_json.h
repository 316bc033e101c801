// Members of the account records that several JSON forms share (a key set
// inline in a recovery key set, a key set nested in a pending request, the
// OPAQUE metadata inline in an action binding). Internal to the records.
#pragma once

#include "core/data/models/account_key_set.h"
#include "core/data/models/record_json.h"

namespace hollvane::models {
struct OpaqueMetadata;
struct CredentialChangeResult;
struct AccountPending;
}  // namespace hollvane::models

namespace hollvane::models::account_json {

void PutKeySet(record_json::OrderedJson& out, const AccountKeySet& keys);
void GetKeySet(record_json::Reader& in, AccountKeySet& keys);

void PutMetadata(record_json::OrderedJson& out, const OpaqueMetadata& metadata);
void GetMetadata(record_json::Reader& in, OpaqueMetadata& metadata);

void PutReceipt(record_json::OrderedJson& out, const CredentialChangeResult& receipt);
void GetReceipt(record_json::Reader& in, CredentialChangeResult& receipt);

}  // namespace hollvane::models::account_json

namespace hollvane::models::account_pending_json {

// The stored record's members, shared with the envelope codec.
record_json::OrderedJson Put(const AccountPending& pending);
void Get(record_json::Reader& in, AccountPending& pending);

}  // namespace hollvane::models::account_pending_json

namespace hollvane::models::account_json {

// Decodes `data` as one object with `read` into a copy of `record`, and
// assigns it only when everything succeeded.
template <class T>
Error UnmarshalInto(T& record, std::string_view data, const char* what, bool refuse_unknown,
                    void (*read)(record_json::Reader&, T&)) {
  T decoded{};
  Error err = record_json::ReadObject(data, record_json::kMaxAccountDocument, what, refuse_unknown,
                                      [&](record_json::Reader& in) { read(in, decoded); });
  if (err) return err;
  record = std::move(decoded);
  return Error();
}

}  // namespace hollvane::models::account_json
