/*
 * Holds the rules for an account request that is stored before it is sent: which forms are valid,
 * which receipt confirms it, and how an error answer is to be read. A request moves through the
 * phases described, ready to send and server committed, and validPhase ties each phase to its
 * staging time and receipt. Error answers are sorted by AuthorityLost and ProofRefused, with
 * Unresolved taking only what those two leave. The JSON codec and a callback carried in the
 * Context complete the record's handling.
 */
#include "core/data/models/account_pending.h"

#include <array>

#include "core/data/consts/errors.h"
#include "core/data/models/account_json.h"
#include "core/data/models/library_access.h"
#include "core/data/models/public_name.h"

namespace hollvane::models {

using record_json::BytesValue;
using record_json::OrderedJson;
using record_json::Reader;

namespace {

constexpr int64_t kProofAnswersFor = 82800;  // 23 hours

struct StagedRoute {
  std::string_view method;
  std::string_view path;
  uint8_t purpose;  // the one action purpose the path may carry besides 0
};

// The closed list of requests that may be staged. Method and path must match one row together, and
// each non-zero purpose appears once, so a purpose fixes its path.
constexpr std::array<StagedRoute, 6> kRoutes = {{
    {"POST", "/register/finish", 0},
    {"POST", "/credentials/commit", 1},
    {"PUT", "/account/recovery", 3},
    {"POST", "/account/start-over", 4},
    {"POST", "/credentials/rotate-keys", 6},
    {"DELETE", "/account", 5},
}};

const StagedRoute* FindRoute(std::string_view method, std::string_view path) {
  for (const StagedRoute& r : kRoutes) {
    if (r.method == method && r.path == path) return &r;
  }
  return nullptr;
}

// The path a non-zero purpose fixes; "" for purposes that are none of the six.
std::string_view PathOfPurpose(uint8_t purpose) {
  // Purpose 0 is kept out because it would otherwise match the registration row.
  for (const StagedRoute& r : kRoutes) {
    if (purpose != 0 && r.purpose == purpose) return r.path;
  }
  return "";
}

bool IsDeletion(const AccountPending& p) { return p.Method == "DELETE" && p.Path == "/account"; }

// True while `now` lies before the end of the window, the end itself excluded. The sum is made in
// 128 bits so that an extreme stored time cannot overflow. Staged at 1000 with a window of 82800,
// it holds at 83799 and no longer at 83800.
bool Before(int64_t now, int64_t staged_at, int64_t window) {
  return static_cast<__int128>(now) < static_cast<__int128>(staged_at) + window;
}

bool KeysValid(const AccountPending& p) {
  // A deletion installs no keys, so only the account id and keys revision may be set. Comparing
  // with a key set that has just those two proves the remaining fields empty or zero.
  if (IsDeletion(p)) {
    AccountKeySet only;
    only.AccountID = p.Keys.AccountID;
    only.KeysRevision = p.Keys.KeysRevision;
    return p.Keys.AccountID > 0 && p.Keys.KeysRevision > 0 && p.Keys.Equal(only);
  }
  // The other requests carry a full key set, checked by placing a copy in a protected
  // LibraryAccess and using its own rule. The fixed version and generation merely fill out that
  // record.
  LibraryAccess access;
  access.FormatVersion = 1;
  access.Generation = 1;
  access.Mode = LibraryModeProtected;
  access.Keys = p.Keys;
  // A registration is staged before the service has given the account an id.
  if (p.Path == "/register/finish" && access.Keys.AccountID == 0) access.Keys.AccountID = 1;
  return access.Valid();
}

}  // namespace

bool AccountPending::validPhase() const {
  // Purpose 0 is accepted with any path; a non-zero one must be on the path it belongs to.
  if (Purpose != 0) {
    const std::string_view required = PathOfPurpose(Purpose);
    if (required.empty() || Path != required) return false;
  }
  // Each phase allows one combination: described has neither purpose, time nor receipt; ready to
  // send has a time but no receipt; server committed has both, and the receipt must match. An
  // unknown phase is invalid.
  if (Phase == PendingPhaseDescribed) return Purpose == 0 && StagedAt == 0 && !Receipt.has_value();
  if (Phase == PendingPhaseReadyToSend) return StagedAt > 0 && !Receipt.has_value();
  if (Phase == PendingPhaseServerCommitted) return StagedAt > 0 && Receipt.has_value() && MatchesReceipt(*Receipt);
  return false;
}

// An envelope is the sealed form, so Token and IdempotencyKey must be empty here while Body must
// not be. The comparison of KeyWrap.empty() with IsDeletion works as an exclusive or: a deletion
// must carry a KeyWrap, and any other request must not.
bool AccountPending::ValidEnvelope() const {
  return Sealed && Token.empty() && IdempotencyKey.empty() && !ID.empty() && ID.size() <= 128 &&
         Generation > 0 && LibraryGeneration > 0 && AuthRevision > 0 && RecoveryGeneration > 0 &&
         !Body.empty() && Body.size() <= kMaxPendingBody && NewPublicName(Handle).IsCanonical() &&
         FindRoute(Method, Path) != nullptr && validPhase() && KeyWrap.empty() != IsDeletion(*this) &&
         KeysValid(*this);
}

// Sealed, Token, IdempotencyKey and Body take no part, so an opened record can equal its sealed
// envelope.
bool AccountPending::SameEnvelope(const AccountPending& o) const {
  return ID == o.ID && Generation == o.Generation && LibraryGeneration == o.LibraryGeneration &&
         Handle == o.Handle && Signature == o.Signature && Method == o.Method && Path == o.Path &&
         AuthRevision == o.AuthRevision && RecoveryGeneration == o.RecoveryGeneration && Keys.Equal(o.Keys) &&
         Purpose == o.Purpose && Phase == o.Phase && StagedAt == o.StagedAt && Receipt == o.Receipt &&
         KeyWrap == o.KeyWrap;
}

// For a registration staged without an id, AccountID is 0 here; MatchesReceipt, not plain
// equality, is the test for a real receipt.
CredentialChangeResult AccountPending::ExpectedReceipt() const {
  return {Keys.AccountID, AuthRevision, Keys.KeysRevision, RecoveryGeneration};
}

// An account id of 0 in Keys accepts any positive id from the service, but the three counters must
// always agree exactly.
bool AccountPending::MatchesReceipt(const CredentialChangeResult& r) const {
  return r.AccountID > 0 && (Keys.AccountID == 0 || r.AccountID == Keys.AccountID) &&
         r.AuthRevision == AuthRevision && r.KeysRevision == Keys.KeysRevision &&
         r.RecoveryGeneration == RecoveryGeneration;
}

// Requests with purpose 0 have no time limit; others count only within the 23 hours after
// StagedAt.
bool AccountPending::receiptAnswers(int64_t now) const {
  return Purpose == 0 || Before(now, StagedAt, kProofAnswersFor);
}

bool AccountPending::AuthorityLost(const Error& err, int64_t now) const {
  return !Token.empty() && errors::Is(err, consts::ErrTokenInvalid) && receiptAnswers(now);
}

// Without a purpose, only ErrReauthenticationRequired counts, at any time, and never for the path
// "/account". With a purpose, the expired error counts as well, but only inside the window.
bool AccountPending::ProofRefused(const Error& err, int64_t now) const {
  if (Purpose == 0) return Path != "/account" && errors::Is(err, consts::ErrReauthenticationRequired);
  return (errors::Is(err, consts::ErrReauthenticationRequired) ||
          errors::Is(err, consts::ErrReauthenticationExpired)) &&
         Before(now, StagedAt, kProofAnswersFor);
}

// The two definite answers are ruled out first, so the order matters. For purpose 1 staged at
// 1000, ErrReauthenticationRequired means refused at 83799 but unresolved from 83800 on.
bool AccountPending::Unresolved(const Error& err, int64_t now) const {
  if (AuthorityLost(err, now) || ProofRefused(err, now)) return false;
  return errors::Is(err, consts::ErrOperationExpired) || errors::Is(err, consts::ErrSignInRequired) ||
         errors::Is(err, consts::ErrReauthenticationRequired) || errors::Is(err, consts::ErrReauthenticationExpired);
}

// --- JSON ---------------------------------------------------------------------

namespace {

void GetPending(Reader& in, AccountPending& p) {
  in.Bool("Sealed", p.Sealed);
  in.String("ID", p.ID);
  in.Int64("Generation", p.Generation);
  in.Int64("LibraryGeneration", p.LibraryGeneration);
  in.String("Handle", p.Handle);
  in.String("Signature", p.Signature);
  in.String("Method", p.Method);
  in.String("Path", p.Path);
  in.String("Token", p.Token);
  in.String("IdempotencyKey", p.IdempotencyKey);
  in.Bytes("Body", p.Body);
  in.Object("Keys", [&](Reader& keys) { account_json::GetKeySet(keys, p.Keys); });
  in.Int64("AuthRevision", p.AuthRevision);
  in.Int64("RecoveryGeneration", p.RecoveryGeneration);
  in.Uint8("Purpose", p.Purpose.Value);
  in.String("Phase", p.Phase);
  in.Int64("StagedAt", p.StagedAt);
  // Read into a local so that p.Receipt gets a value only when Object returns true. ValidEnvelope
  // depends on the difference between no receipt and a zero one.
  CredentialChangeResult receipt;
  if (in.Object("Receipt", [&](Reader& r) { account_json::GetReceipt(r, receipt); })) p.Receipt = receipt;
  in.Bytes("KeyWrap", p.KeyWrap);
}

}  // namespace

namespace account_pending_json {

// Shared with the envelope codec.
OrderedJson Put(const AccountPending& p) {
  // Every member is written, empty or not, including Token and IdempotencyKey, so the result of an
  // unsealed record holds them in the clear.
  OrderedJson out = OrderedJson::object();
  out["Sealed"] = p.Sealed;
  out["ID"] = p.ID;
  out["Generation"] = p.Generation;
  out["LibraryGeneration"] = p.LibraryGeneration;
  out["Handle"] = p.Handle;
  out["Signature"] = p.Signature;
  out["Method"] = p.Method;
  out["Path"] = p.Path;
  out["Token"] = p.Token;
  out["IdempotencyKey"] = p.IdempotencyKey;
  out["Body"] = BytesValue(p.Body);
  OrderedJson keys = OrderedJson::object();
  account_json::PutKeySet(keys, p.Keys);
  out["Keys"] = std::move(keys);
  out["AuthRevision"] = p.AuthRevision;
  out["RecoveryGeneration"] = p.RecoveryGeneration;
  out["Purpose"] = p.Purpose.Value;
  out["Phase"] = p.Phase;
  out["StagedAt"] = p.StagedAt;
  if (p.Receipt) {
    OrderedJson receipt = OrderedJson::object();
    account_json::PutReceipt(receipt, *p.Receipt);
    out["Receipt"] = std::move(receipt);
  } else {
    out["Receipt"] = nullptr;
  }
  out["KeyWrap"] = BytesValue(p.KeyWrap);
  return out;
}

void Get(Reader& in, AccountPending& p) { GetPending(in, p); }

}  // namespace account_pending_json

Result<std::string> AccountPending::MarshalJSON() const { return record_json::Encode(account_pending_json::Put(*this)); }

// Checks the JSON form only; whether the record makes a valid envelope is left to ValidEnvelope.
Error AccountPending::UnmarshalJSON(std::string_view data) {
  return account_json::UnmarshalInto<AccountPending>(*this, data, "account pending", false, GetPending);
}

// --- Sending callback -----------------------------------------------------------

namespace {
// Its address is the context key and its value is never read. Being local to this file, it cannot
// clash with another key.
const char kSendingKey = 0;
}  // namespace

Context WithAccountSending(const Context& ctx, std::function<void()> callback) {
  // The callback is shared and const, so contexts derived from this one can use the same object.
  return ctx.WithValue(&kSendingKey, std::make_shared<const std::function<void()>>(std::move(callback)));
}

void AccountSending(const Context& ctx) {
  // Holding the shared pointer keeps the callback alive while it runs. The cast below is right
  // only because WithAccountSending stores exactly this type under the key.
  std::shared_ptr<const void> value = ctx.Value(&kSendingKey);
  if (!value) return;
  const auto& callback = *static_cast<const std::function<void()>*>(value.get());
  // Calling an empty std::function would throw, so an empty callback is treated like none.
  if (callback) callback();
}

}  // namespace hollvane::models
