/*
 * Runs the client side of an OPAQUE registration or login. A start call checks handle and
 * password, draws the random values and returns an object together with the first message to send;
 * Finish on that object takes the server's answer and yields the closing message. Both halves meet
 * in a ClientState, whose secrets one Finish uses up whether it succeeds or not. A
 * reauthentication is a login whose context, profile and salt come from an action binding. Finish
 * takes the exchange's mutex first and the stretching lock second.
 */
#include "core/data/adapters/opaque/opaque_client_adapter.h"

#include <mutex>

#include "core/data/adapters/e2e/action_codec_adapter.h"
#include "core/data/adapters/opaque/opaque_protocol.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/public_name.h"

namespace hollvane::adapters::opaque {
namespace {

using models::Bytes;
using models::SecretBytes;

Error FormatErr(const char* field) { return errors::Make(consts::OpaqueFormatError{field}); }

// Fills `out` from the system's source; false when it fails.
bool DrawRandom(std::span<uint8_t> out) { return !primitives::SystemRandom()->Read(out); }

// A uniformly random non-zero scalar.
std::optional<RistrettoScalar> RandomScalar() {
  // Reducing 512 bits by a group order near 2^252 leaves a bias too small to matter; 32 bytes
  // would make some scalars measurably likelier than others.
  std::array<uint8_t, 64> wide;
  // Zero has a chance of about 2^-252, so a second pass is practically never needed. The bound
  // ends the loop if the source keeps yielding zero, and the caller then gets nullopt as for a
  // failed read.
  for (int tries = 0; tries < 8; ++tries) {
    if (!DrawRandom(wide)) return std::nullopt;
    RistrettoScalar s = primitives::RistrettoScalarReduce(wide);
    models::WipeBytes(wide.data(), wide.size());
    // A zero blind has no inverse and would turn every password into the identity element, so the
    // blinding could not be undone.
    if (!models::AllZero(s)) return s;
  }
  return std::nullopt;
}

// Takes 1 to 128 bytes of printable ASCII, space to tilde. Bytes are judged, not characters: "é"
// in UTF-8 (c3 a9) is refused at its first byte.
bool PasswordAccepted(std::span<const uint8_t> password) {
  if (password.empty() || password.size() > 128) return false;
  for (uint8_t b : password) {
    if (b < 0x20 || b > 0x7e) return false;
  }
  return true;
}

// The secrets of one started exchange. Wipes itself when destroyed.
struct ClientSecrets {
  SecretBytes password;
  RistrettoScalar blind{};      // registration
  ClientLoginState login;       // login
  // Read by a login's ClientFinish; a registration stores the default context and does not use it.
  Bytes context;
  ~ClientSecrets() { models::WipeBytes(blind.data(), blind.size()); }
};

// One started exchange. Only `client` changes after construction, and its absence marks the
// exchange as used: a second Finish gets ErrOpaqueStateConsumed.
struct ClientState {
  ClientState(std::string handle, std::string origin, std::shared_ptr<IAsyncAdapter> async,
              const OpaqueStretchOptions& stretch)
      : handle(std::move(handle)), origin(std::move(origin)), async(std::move(async)), stretch(stretch) {}

  // The caller holds mu. Finish ends up here under its own lock, where Clear would lock the
  // non-recursive mutex a second time.
  void ClearLocked() { client.reset(); }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu);
    ClearLocked();
  }

  // Runs one finalisation under the exchange's lock and the stretching
  // lock; the exchange is consumed on return whatever the outcome.
  Result<Bytes> Finish(const Context& ctx, uint16_t profile_id, std::span<const uint8_t> ksf_salt,
                       std::span<const uint8_t> message, bool registration);

  // Finish holds it from start to end, the stretching included, so a concurrent Clear waits and
  // then finds nothing left to drop.
  std::mutex mu;
  std::unique_ptr<ClientSecrets> client;  // guarded by mu; absent once consumed
  const std::string handle;               // client identity
  const std::string origin;               // server identity
  const std::shared_ptr<IAsyncAdapter> async;
  const OpaqueStretchOptions stretch;
};

// Checks the size and the peer's group elements ahead of the costly stretching. A registration
// response is two elements back to back. In a KE2 one element opens the credential response and
// the other follows that response and a nonce; the remaining bytes are not judged here.
bool WellFormed(std::span<const uint8_t> message, bool registration) {
  if (registration) {
    return message.size() == kRegistrationResponseSize && ValidPeerElement(message.first(kElementSize)) &&
           ValidPeerElement(message.subspan(kElementSize));
  }
  return message.size() == kKE2Size && ValidPeerElement(message.first(kElementSize)) &&
         ValidPeerElement(message.subspan(kCredentialResponseSize + kNonceSize, kElementSize));
}

Result<Bytes> ClientState::Finish(const Context& ctx, uint16_t profile_id, std::span<const uint8_t> ksf_salt,
                                  std::span<const uint8_t> message, bool registration) {
  std::lock_guard<std::mutex> lock(mu);
  // Must stay below the mutex guard, so that its destructor runs while mu is still held. It stands
  // above the checks, so even a salt of the wrong size or a malformed message uses up the
  // exchange, and the caller has to start a new one.
  struct Consume {
    ClientState* s;
    ~Consume() { s->ClearLocked(); }
  } consume{this};
  if (!client) return consts::ErrOpaqueStateConsumed;
  if (profile_id != kOpaqueProfile) return FormatErr("profile_id");
  if (ksf_salt.size() != kKsfSaltSize) return FormatErr("ksf_salt");
  if (!WellFormed(message, registration)) return FormatErr(registration ? "registration_response" : "ke2");

  // Waited for after the cheap checks, so a malformed answer does not queue for the lock. A failed
  // wait returns its own error, and the exchange is used up then too.
  HV_ASSIGN_OR_RETURN(UnlockFunc unlock, async->Lock(ctx));
  // Declared after `consume`, so the stretching lock is let go before the
  // exchange's secrets are wiped.
  struct Unlock {
    UnlockFunc f;
    ~Unlock() { f(); }
  } unlocker{std::move(unlock)};

  const e2e::Argon2idFunc argon2id = stretch.Argon2id ? stretch.Argon2id : e2e::StandardArgon2id();
  const models::Argon2idParams params = stretch.Params;
  // Carries the cause of a failure past ClientFinish, whose own error is not looked at.
  // Registration ignores it, since any failure there is reported as unavailable.
  bool stretch_failed = false;
  // Captures by reference, so it must not outlive this call. Salt and cost parameters are bound
  // here; the protocol code supplies only y and asks for no length, which is fixed at 64 bytes.
  const KeyStretch ksf = [&](std::span<const uint8_t> y) -> Result<SecretBytes> {
    Result<SecretBytes> out = argon2id(y, ksf_salt, params.Iterations, params.MemoryKiB, params.Lanes, 64);
    stretch_failed = !out.ok();
    return out;
  };
  const Identities ids{models::TextBytes(handle), models::TextBytes(origin)};

  Result<Bytes> out = consts::ErrOpaqueUnavailable;
  if (registration) {
    // This nonce belongs to the record made in this step. A login drew its own in StartLogin,
    // because KE1 carries it.
    std::array<uint8_t, kNonceSize> nonce;
    if (!DrawRandom(nonce)) return consts::ErrOpaqueUnavailable;
    Result<RegistrationFinish> r =
        FinalizeRegistrationRequest(client->password.span(), client->blind, message, ids, ksf, nonce);
    if (!r.ok()) return consts::ErrOpaqueUnavailable;
    r->export_key.Clear();
    out = std::move(r->record);
  } else {
    Result<LoginFinish> r = ClientFinish(client->login, client->password.span(), ids, client->context, message, ksf);
    // A stretch that could not run says nothing about the password.
    if (!r.ok()) return stretch_failed ? consts::ErrOpaqueUnavailable : consts::ErrOpaqueCredentialsInvalid;
    r->export_key.Clear();
    r->session_key.Clear();
    out = std::move(r->ke3);
  }
  // Asked again after the stretching, which can take long: a call cancelled meanwhile gets the
  // context's error instead of the message.
  if (Error err = ctx.Err()) return err;
  return out;
}

// The handle of a registration (IRegistration) or a login (ILogin): both
// finish the same way with their own message.
template <class Interface, bool kRegistration>
class Exchange final : public Interface {
 public:
  explicit Exchange(std::shared_ptr<ClientState> s) : s_(std::move(s)) {}
  // Drops the secrets with the handle itself, without waiting for the last owner of the shared
  // state to go.
  ~Exchange() override { s_->Clear(); }
  Result<Bytes> Finish(const Context& ctx, uint16_t profile_id, std::span<const uint8_t> ksf_salt,
                       std::span<const uint8_t> message) override {
    return s_->Finish(ctx, profile_id, ksf_salt, message, kRegistration);
  }
  void Clear() override { s_->Clear(); }

 private:
  std::shared_ptr<ClientState> s_;
};
using Registration = Exchange<IRegistration, true>;
using Login = Exchange<ILogin, false>;

// A login whose profile and salt were fixed when it began, so the caller of Finish supplies only
// the KE2. Both values still go through the checks in ClientState::Finish.
class Reauthentication final : public IReauthentication {
 public:
  Reauthentication(std::unique_ptr<ILogin> login, uint16_t profile, Bytes salt)
      : login_(std::move(login)), profile_(profile), salt_(std::move(salt)) {}
  Result<Bytes> Finish(const Context& ctx, std::span<const uint8_t> ke2) override {
    return login_->Finish(ctx, profile_, salt_, ke2);
  }
  void Clear() override { login_->Clear(); }

 private:
  std::unique_ptr<ILogin> login_;
  const uint16_t profile_;
  const Bytes salt_;  // a private copy of the binding's KSF salt
};

class OpaqueClientAdapter final : public IOpaqueClientAdapter {
 public:
  OpaqueClientAdapter(std::string origin, std::shared_ptr<IAsyncAdapter> async, OpaqueStretchOptions stretch)
      : origin_(std::move(origin)), async_(std::move(async)), stretch_(std::move(stretch)) {}

  Result<Started<IRegistration>> RegistrationStart(std::string_view handle,
                                                   std::span<const uint8_t> password) override {
    HV_ASSIGN_OR_RETURN(std::shared_ptr<ClientState> s, Start(handle, password, models::TextBytes(kDefaultOpaqueContext)));
    std::optional<RistrettoScalar> blind = RandomScalar();
    if (!blind) return consts::ErrOpaqueUnavailable;
    // From here the state's destructor wipes the blind, so the failure return below needs no
    // wiping of its own; only the local copy does.
    s->client->blind = *blind;
    models::WipeBytes(blind->data(), blind->size());
    Result<RistrettoElement> request = OprfBlind(s->client->password.span(), s->client->blind);
    if (!request.ok()) return consts::ErrOpaqueUnavailable;
    return Started<IRegistration>{std::make_unique<Registration>(s), Bytes(request->begin(), request->end())};
  }

  Result<Started<ILogin>> LoginStart(std::string_view handle, std::span<const uint8_t> password) override {
    return StartLogin(handle, password, models::TextBytes(kDefaultOpaqueContext));
  }

  Result<Started<IReauthentication>> ReauthStart(const models::ActionBinding& binding,
                                                 std::span<const uint8_t> password) override {
    // StartLogin uses origin_ as the server identity and not the binding's origin, so the two have
    // to agree.
    if (binding.Origin != origin_) return consts::ErrRequestInvalid;
    // The encoded binding becomes the login's context and so ties the exchange to this action: a
    // server working from another context computes another MAC, and Finish fails.
    HV_ASSIGN_OR_RETURN(e2e::ReauthContext context, e2e::ActionCodecAdapter().Context(binding));
    HV_ASSIGN_OR_RETURN(Started<ILogin> login, StartLogin(binding.Handle, password, context));
    return Started<IReauthentication>{
        std::make_unique<Reauthentication>(std::move(login.first), binding.ProfileID, binding.KSFSalt),
        std::move(login.second)};
  }

 private:
  Result<std::shared_ptr<ClientState>> Start(std::string_view handle, std::span<const uint8_t> password,
                                             std::span<const uint8_t> context) {
    // A handle in another form is refused, not converted: it serves as the client identity, and
    // both sides must use the same bytes.
    if (!models::NewPublicName(handle).IsCanonical()) return FormatErr("handle");
    if (!PasswordAccepted(password)) return FormatErr("password");
    auto s = std::make_shared<ClientState>(std::string(handle), origin_, async_, stretch_);
    s->client = std::make_unique<ClientSecrets>();
    s->client->password = SecretBytes(password);
    s->client->context.assign(context.begin(), context.end());
    return s;
  }

  Result<Started<ILogin>> StartLogin(std::string_view handle, std::span<const uint8_t> password,
                                     std::span<const uint8_t> context) {
    HV_ASSIGN_OR_RETURN(std::shared_ptr<ClientState> s, Start(handle, password, context));
    std::optional<RistrettoScalar> blind = RandomScalar();
    std::array<uint8_t, kNonceSize> nonce;
    std::array<uint8_t, kSeedSize> seed;
    // Stops at the first failed draw. The nonce or seed may then be unset, so ClientStart runs
    // only when all three were drawn.
    const bool drawn = blind && DrawRandom(nonce) && DrawRandom(seed);
    Result<Bytes> ke1 = drawn ? ClientStart(s->client->login, s->client->password.span(), *blind, nonce, seed)
                              : Result<Bytes>(consts::ErrOpaqueUnavailable);
    // Wiped before the result is looked at, which covers success and failure alike. The nonce is
    // sent in KE1 and is no secret.
    if (blind) models::WipeBytes(blind->data(), blind->size());
    models::WipeBytes(seed.data(), seed.size());
    if (!ke1.ok()) {
      s->Clear();
      return consts::ErrOpaqueUnavailable;
    }
    return Started<ILogin>{std::make_unique<Login>(s), std::move(*ke1)};
  }

  const std::string origin_;
  const std::shared_ptr<IAsyncAdapter> async_;
  const OpaqueStretchOptions stretch_;
};

}  // namespace

Result<std::shared_ptr<IOpaqueClientAdapter>> NewOpaqueClientAdapter(std::string origin,
                                                                     std::shared_ptr<IAsyncAdapter> async,
                                                                     OpaqueStretchOptions stretch) {
  // Both arguments are checked once, here: Finish later calls the async adapter without a null
  // test.
  if (!models::AuthOrigin{origin}.ValidTransport()) return FormatErr("origin");
  if (!async) return FormatErr("async_adapter");
  return std::shared_ptr<IOpaqueClientAdapter>(
      std::make_shared<OpaqueClientAdapter>(std::move(origin), std::move(async), std::move(stretch)));
}

}  // namespace hollvane::adapters::opaque
