/*
 * Wraps an account request in a small versioned JSON envelope and takes it out again. The
 * request's own members belong to account_pending_json; the code here deals with the schema number
 * and the outer object.
 */
#include "core/data/models/auth_pending.h"

#include "core/data/consts/errors.h"
#include "core/data/models/account_json.h"

namespace hollvane::models {

Result<std::string> AuthPendingEncode(const AccountPending& pending) {
  record_json::OrderedJson envelope = record_json::OrderedJson::object();
  envelope["schema"] = 2;
  envelope["pending"] = account_pending_json::Put(pending);
  return record_json::Encode(envelope);
}

Result<AccountPending> AuthPendingDecode(std::string_view data) {
  AccountPending pending;
  int64_t schema = 0;
  bool has_pending = false;
  Error err = record_json::ReadObject(data, record_json::kMaxAccountDocument, "pending envelope",
                                      /*refuse_unknown=*/false, [&](record_json::Reader& in) {
                                        in.Int64("schema", schema);
                                        has_pending = in.Object("pending", [&](record_json::Reader& p) {
                                          account_pending_json::Get(p, pending);
                                        });
                                      });
  // One error stands for every cause, and the reader's own message is dropped. `schema` starts at
  // 0, so an envelope that never sets it is refused too.
  if (err || (schema != 1 && schema != 2) || !has_pending) return consts::ErrKeyWrapsMismatch;
  return pending;
}

}  // namespace hollvane::models
