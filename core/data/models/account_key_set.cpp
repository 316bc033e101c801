/*
 * Compares the account key records and converts them to and from JSON. Each wider record writes
 * and reads the members of the one it embeds first and then adds its own, so the helpers chain
 * from key set to recovery key set to native account. Decoding goes through
 * account_json::UnmarshalInto, which fills a fresh record and assigns it only on success.
 */
#include "core/data/models/account_key_set.h"

#include "core/data/models/account_json.h"

namespace hollvane::models {

using record_json::BytesValue;
using record_json::OrderedJson;
using record_json::Reader;

// A new field must be added here by hand. Pending requests rely on this comparison, both to match
// envelopes and to check that a deletion carries no other key data.
bool AccountKeySet::Equal(const AccountKeySet& other) const {
  return AccountID == other.AccountID && PublicKey == other.PublicKey && KeyEpoch == other.KeyEpoch &&
         KeysRevision == other.KeysRevision && Password == other.Password && Recovery == other.Recovery &&
         Secrets == other.Secrets && PreviousMaster == other.PreviousMaster;
}

namespace account_json {

// Writes into an object the caller has created, which lets the same members stand inline in a
// larger record or nested under a name. Assignment order is the order of the output.
void PutKeySet(OrderedJson& out, const AccountKeySet& keys) {
  out["account_id"] = keys.AccountID;
  out["public_key"] = BytesValue(keys.PublicKey);
  out["key_epoch"] = keys.KeyEpoch;
  out["keys_revision"] = keys.KeysRevision;
  out["password_wrap"] = BytesValue(keys.Password);
  out["recovery_wrap"] = BytesValue(keys.Recovery);
  out["secrets_wrap"] = BytesValue(keys.Secrets);
  // The only member left out when empty; the other byte fields are written even then.
  if (!keys.PreviousMaster.empty()) out["previous_master_wrap"] = BytesValue(keys.PreviousMaster);
}

void GetKeySet(Reader& in, AccountKeySet& keys) {
  in.Int64("account_id", keys.AccountID);
  in.Bytes("public_key", keys.PublicKey);
  in.Uint32("key_epoch", keys.KeyEpoch);
  in.Int64("keys_revision", keys.KeysRevision);
  in.Bytes("password_wrap", keys.Password);
  in.Bytes("recovery_wrap", keys.Recovery);
  in.Bytes("secrets_wrap", keys.Secrets);
  in.Bytes("previous_master_wrap", keys.PreviousMaster);
}

}  // namespace account_json

namespace {

// Takes the base type, so a NativeAccount can be passed too and gets the same leading members.
void PutRecoveryKeySet(OrderedJson& out, const RecoveryKeySet& keys) {
  account_json::PutKeySet(out, keys);
  out["auth_revision"] = keys.AuthRevision;
  out["recovery_generation"] = keys.RecoveryGeneration;
}

void GetRecoveryKeySet(Reader& in, RecoveryKeySet& keys) {
  account_json::GetKeySet(in, keys);
  in.Int64("auth_revision", keys.AuthRevision);
  in.Int64("recovery_generation", keys.RecoveryGeneration);
}

void GetNativeAccount(Reader& in, NativeAccount& account) {
  GetRecoveryKeySet(in, account);
  in.String("handle", account.Handle);
  in.Bytes("recovery_public_key", account.RecoveryPublicKey);
}

}  // namespace

// Not virtual: called through an AccountKeySet reference to a wider record, it writes only the key
// set's members.
Result<std::string> AccountKeySet::MarshalJSON() const {
  OrderedJson out = OrderedJson::object();
  account_json::PutKeySet(out, *this);
  return record_json::Encode(out);
}

// Strict about unknown members, unlike the two wider records below. Feeding it a recovery key
// set's JSON therefore fails on auth_revision.
Error AccountKeySet::UnmarshalJSON(std::string_view data) {
  return account_json::UnmarshalInto<AccountKeySet>(*this, data, "account key set", /*refuse_unknown=*/true,
                                                    account_json::GetKeySet);
}

Result<std::string> RecoveryKeySet::MarshalJSON() const {
  OrderedJson out = OrderedJson::object();
  PutRecoveryKeySet(out, *this);
  return record_json::Encode(out);
}

// Unknown members are tolerated here, so the JSON of a NativeAccount can be read as a
// RecoveryKeySet, dropping the handle and the recovery public key.
Error RecoveryKeySet::UnmarshalJSON(std::string_view data) {
  return account_json::UnmarshalInto<RecoveryKeySet>(*this, data, "recovery key set", false, GetRecoveryKeySet);
}

Result<std::string> NativeAccount::MarshalJSON() const {
  OrderedJson out = OrderedJson::object();
  PutRecoveryKeySet(out, *this);
  // Both members are optional. Decoding starts from a default record, so one left out comes back
  // empty.
  if (!Handle.empty()) out["handle"] = Handle;
  if (!RecoveryPublicKey.empty()) out["recovery_public_key"] = BytesValue(RecoveryPublicKey);
  return record_json::Encode(out);
}

Error NativeAccount::UnmarshalJSON(std::string_view data) {
  return account_json::UnmarshalInto<NativeAccount>(*this, data, "native account", false, GetNativeAccount);
}

}  // namespace hollvane::models
