/*
 * Runs the OPAQUE client adapter against a server simulated in the same process, so whole
 * exchanges are checked without a network. The server helper holds one credential's keys, id, salt
 * and record; the fixture adds a client and the lock they share. A sign-in test first calls
 * Register, which stores the record that the server's KE2 is built from, then passes KE2 to the
 * login's Finish and checks KE3 on the server side. Other tests hold the stretching lock
 * themselves or replace Argon2id, to stop or fail a Finish at a chosen point.
 */
#include "core/data/adapters/opaque/opaque_client_adapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/data/adapters/e2e/action_codec_adapter.h"
#include "core/data/adapters/primitives/argon2id.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "testing/account_fixtures.h"
#include "testing/opaque_server.h"

namespace hollvane::adapters::opaque {
namespace {

using models::Bytes;
using namespace std::chrono_literals;

// The client's server identity and the default one of OcServer::KE2. The two have to agree, or the
// server's MAC does not verify.
constexpr const char* kOcOrigin = "https://auth.example.com";
// Small enough for tests; the real parameters have a test of their own.
constexpr models::Argon2idParams kOcTestParams{64, 1, 1};

// Read returns an error that is true on failure, hence EXPECT_FALSE: a failed read fails the test.
Bytes OcRandom(size_t n) {
  Bytes out(n);
  EXPECT_FALSE(primitives::SystemRandom()->Read(out));
  return out;
}

// The field of a format error, or any other error's message in parentheses. The parentheses keep a
// message from matching a field name, and a failed comparison then prints what came back.
std::string OcField(const Error& err) {
  auto* f = errors::As<consts::OpaqueFormatError>(err);
  return f ? f->Field : "(" + err.Message() + ")";
}

// The server side of one credential, with the client's identities.
struct OcServer {
  // The OPRF evaluation depends on these keys and on credential_id, so both must stay the same
  // between Response and KE2. If either changed after a registration, the client would get another
  // OPRF output and could not open its envelope.
  testing::OpaqueServerKeys keys = testing::NewOpaqueServerKeys();
  Bytes credential_id = OcRandom(32);
  Bytes salt = OcRandom(16);
  // Empty until a registration is stored; KE2 reads it, so Register comes before a real sign-in.
  Bytes record;

  Bytes Response(const Bytes& request) {
    return testing::OpaqueRegistrationResponse(keys, request, credential_id).value();
  }
  // Answers `ke1` with fresh random values each time, so two answers to one KE1 differ. `state`
  // receives what OpaqueServerFinish needs to check the KE3. `origin` can name another server
  // identity than the client's.
  Bytes KE2(const Bytes& ke1, std::string_view handle, std::span<const uint8_t> context,
            testing::OpaqueServerLogin& state, std::string_view origin = kOcOrigin) {
    const Bytes a = OcRandom(32), b = OcRandom(32), c = OcRandom(32);
    return testing::OpaqueGenerateKE2(keys, record, credential_id, ke1,
                                      {models::TextBytes(handle), models::TextBytes(origin)}, context, {a, b, c},
                                      state)
        .value();
  }
};

// googletest builds a new fixture for each test, so keys, salt and record are not carried from one
// test to the next.
class OpaqueClientAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpaqueStretchOptions stretch;
    stretch.Params = kOcTestParams;
    client_ = NewOpaqueClientAdapter(kOcOrigin, async_, stretch).value();
  }

  // Registers `password` for "ann.lee" at server_.
  void Register(std::string_view password) {
    auto started = client_->RegistrationStart("ann.lee", models::TextBytes(password));
    ASSERT_TRUE(started.ok()) << started.error().Message();
    // One blinded group element.
    EXPECT_EQ(started->second.size(), 32u);
    auto record = started->first->Finish(Context(), 1, server_.salt, server_.Response(started->second));
    ASSERT_TRUE(record.ok()) << record.error().Message();
    // 32 bytes of client public key, 64 of masking key, 32 of envelope nonce and 64 of envelope
    // tag.
    EXPECT_EQ(record->size(), 192u);
    server_.record = *record;
  }

  // Handed to the client in SetUp and kept here, so that a test can take the lock itself and make
  // a Finish wait.
  std::shared_ptr<IAsyncAdapter> async_ = NewAsyncAdapter();
  std::shared_ptr<IOpaqueClientAdapter> client_;
  OcServer server_;
};

// Plain http passes only for the two loopback hosts here; a trailing slash, another scheme and an
// empty origin are refused.
TEST(OpaqueClientAdapterConfig, OriginAndLockAreChecked) {
  for (const char* origin : {"http://auth.example.com", "https://auth.example.com/", "ftp://x", ""}) {
    SCOPED_TRACE(origin);
    EXPECT_EQ(OcField(NewOpaqueClientAdapter(origin, NewAsyncAdapter()).error()), "origin");
  }
  EXPECT_TRUE(NewOpaqueClientAdapter("http://127.0.0.1:8080", NewAsyncAdapter()).ok());
  EXPECT_TRUE(NewOpaqueClientAdapter("http://localhost:1", NewAsyncAdapter()).ok());
  // The origin is valid in this call, so the error can only come from the absent lock.
  EXPECT_EQ(OcField(NewOpaqueClientAdapter(kOcOrigin, nullptr).error()), "async_adapter");
}

TEST_F(OpaqueClientAdapterTest, HandlesAndPasswordsAreCheckedAtStart) {
  struct Case {
    std::string handle;
    std::string password;
    std::string field;  // "" when accepted
  };
  // Each refused row has one fault, so the reported field is unambiguous. The lengths 128 and 129
  // sit on both sides of the limit, and " ~" is made of the lowest and highest accepted bytes,
  // 0x20 and 0x7E. The tab is 0x09, below that range; the last password ends in 0xC3 0xA9, above
  // it.
  const std::vector<Case> cases = {
      {"ann.lee", std::string(128, 'x'), ""},
      {"ann.lee", "with space", ""},
      {"ann.lee", " ~", ""},
      {"ann.lee", std::string(129, 'x'), "password"},
      {"ann.lee", "", "password"},
      {"ann.lee", "tab\there", "password"},
      {"ann.lee", "caf\xc3\xa9", "password"},
      {"Ann.lee", "secret", "handle"},
      {"an", "secret", "handle"},
      {"ann..lee", "secret", "handle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle + " / " + c.password);
    auto reg = client_->RegistrationStart(c.handle, models::TextBytes(c.password));
    auto login = client_->LoginStart(c.handle, models::TextBytes(c.password));
    if (c.field.empty()) {
      EXPECT_TRUE(reg.ok() && login.ok());
      if (login.ok()) {
        // KE1: 32 bytes each of blinded element, client nonce and client key share.
        EXPECT_EQ(login->second.size(), 96u);
      }
    } else {
      EXPECT_EQ(OcField(reg.error()), c.field);
      EXPECT_EQ(OcField(login.error()), c.field);
    }
  }
}

TEST_F(OpaqueClientAdapterTest, RegistrationAndSignInAgainstTheServerSide) {
  Register("correct horse");
  const Bytes context = models::BytesOf(kDefaultOpaqueContext);
  auto login = client_->LoginStart("ann.lee", models::TextBytes("correct horse"));
  ASSERT_TRUE(login.ok());
  testing::OpaqueServerLogin state;
  const Bytes ke2 = server_.KE2(login->second, "ann.lee", context, state);
  auto ke3 = login->first->Finish(Context(), 1, server_.salt, ke2);
  ASSERT_TRUE(ke3.ok()) << ke3.error().Message();
  EXPECT_EQ(ke3->size(), 64u);
  EXPECT_TRUE(testing::OpaqueServerFinish(state, *ke3));

  struct Bad {
    const char* name;
    std::string password;
    Bytes salt;
    std::string server_origin;
  };
  // The first two rows change the stretched secret, so the envelope cannot be opened. In the third
  // the envelope opens, because the client still uses its own origin, but the server's MAC covers
  // another identity. All three must give the same error, so the caller learns nothing about which
  // check failed.
  const Bad bads[] = {
      {"wrong password", "correct horsf", server_.salt, kOcOrigin},
      {"another salt", "correct horse", OcRandom(16), kOcOrigin},
      {"another server identity", "correct horse", server_.salt, "https://evil.example.com"},
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.name);
    auto l = client_->LoginStart("ann.lee", models::TextBytes(b.password));
    ASSERT_TRUE(l.ok());
    testing::OpaqueServerLogin st;
    const Bytes k2 = server_.KE2(l->second, "ann.lee", context, st, b.server_origin);
    EXPECT_EQ(l->first->Finish(Context(), 1, b.salt, k2).error(), consts::ErrOpaqueCredentialsInvalid);
  }

  // A KE2 answered to an earlier KE1 does not authenticate this exchange.
  auto again = client_->LoginStart("ann.lee", models::TextBytes("correct horse"));
  ASSERT_TRUE(again.ok());
  // `again` has its own blind, so unblinding the old evaluation gives a different OPRF output,
  // even though the password is right.
  EXPECT_EQ(again->first->Finish(Context(), 1, server_.salt, ke2).error(), consts::ErrOpaqueCredentialsInvalid);
}

// Checks that a success, a refused argument and a Clear all end the exchange. The second Finish of
// each registration row gets valid arguments, so that only the consumed state can make it fail.
TEST_F(OpaqueClientAdapterTest, EveryFinishConsumesTheExchange) {
  Register("pw");
  auto response_for = [&](const Bytes& request) { return server_.Response(request); };
  struct Case {
    const char* name;
    uint16_t profile;
    size_t salt_size;
    bool malformed;
    std::string want_field;  // "" for success
  };
  const Case cases[] = {
      {"success", 1, 16, false, ""},
      {"profile 2", 2, 16, false, "profile_id"},
      {"short salt", 1, 15, false, "ksf_salt"},
      {"malformed response", 1, 16, true, "registration_response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = client_->RegistrationStart("ann.lee", models::TextBytes("pw"));
    ASSERT_TRUE(started.ok());
    Bytes response = response_for(started->second);
    if (c.malformed) std::fill(response.begin(), response.begin() + 32, 0);  // the identity
    // The salt is filled with ones instead of server_.salt. That does not matter here, since the
    // server takes no part in the stretch and no sign-in uses this record.
    auto first = started->first->Finish(Context(), c.profile, Bytes(c.salt_size, 1), response);
    if (c.want_field.empty()) {
      EXPECT_TRUE(first.ok());
    } else {
      EXPECT_EQ(OcField(first.error()), c.want_field);
    }
    EXPECT_EQ(started->first->Finish(Context(), 1, Bytes(16, 1), response_for(started->second)).error(),
              consts::ErrOpaqueStateConsumed);
  }
  auto cleared = client_->LoginStart("ann.lee", models::TextBytes("pw"));
  ASSERT_TRUE(cleared.ok());
  cleared->first->Clear();
  // A second Clear has to be harmless.
  cleared->first->Clear();
  // The consumed state has to be reported whatever the 320 bytes contain.
  EXPECT_EQ(cleared->first->Finish(Context(), 1, server_.salt, Bytes(320, 1)).error(), consts::ErrOpaqueStateConsumed);

  auto malformed = client_->LoginStart("ann.lee", models::TextBytes("pw"));
  ASSERT_TRUE(malformed.ok());
  // One byte short of a KE2. The refusal still uses up the exchange, as the next call shows.
  EXPECT_EQ(OcField(malformed->first->Finish(Context(), 1, server_.salt, Bytes(319, 1)).error()), "ke2");
  EXPECT_EQ(malformed->first->Finish(Context(), 1, server_.salt, Bytes(320, 1)).error(),
            consts::ErrOpaqueStateConsumed);
}

TEST_F(OpaqueClientAdapterTest, CancellingWhileAnotherDerivationHoldsTheLock) {
  Register("pw");
  // Holding the lock makes the Finish below block before its Argon2id run, the point where
  // cancelling must take effect.
  auto held = async_->Lock(Context());
  ASSERT_TRUE(held.ok());
  auto login = client_->LoginStart("ann.lee", models::TextBytes("pw"));
  ASSERT_TRUE(login.ok());
  testing::OpaqueServerLogin state;
  const Bytes ke2 = server_.KE2(login->second, "ann.lee", models::BytesOf(kDefaultOpaqueContext), state);
  auto [ctx, cancel] = Context().WithCancel();
  // The init-capture gives the thread its own copy of the cancel function. The sleep lets Finish
  // reach the lock first in the usual case.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto result = login->first->Finish(ctx, 1, server_.salt, ke2);
  canceller.join();
  EXPECT_TRUE(errors::Is(result.error(), context_errors::ErrCanceled));
  (*held)();
  // The lock is free again and the context is live, so only the cancelled attempt can explain this
  // error.
  EXPECT_EQ(login->first->Finish(Context(), 1, server_.salt, ke2).error(), consts::ErrOpaqueStateConsumed);
}

// The stretching lock, telling when a caller starts to wait for it.
class OcSignallingLock final : public IAsyncAdapter {
 public:
  // The flag is set before the inner call because that call may block; setting it afterwards would
  // signal too late.
  Result<UnlockFunc> Lock(const Context& ctx) override {
    waiting = true;
    return inner->Lock(ctx);
  }
  // Public, so that a test can take the lock without raising `waiting`.
  std::shared_ptr<IAsyncAdapter> inner = NewAsyncAdapter();
  std::atomic<bool> waiting{false};
};

TEST_F(OpaqueClientAdapterTest, ClearWaitsForARunningFinish) {
  Register("pw");
  auto lock = std::make_shared<OcSignallingLock>();
  OpaqueStretchOptions stretch;
  stretch.Params = kOcTestParams;
  auto client = NewOpaqueClientAdapter(kOcOrigin, lock, stretch).value();
  // Taken through `inner`, so `waiting` stays false until the client's own Finish asks for the
  // lock.
  auto held = lock->inner->Lock(Context());
  ASSERT_TRUE(held.ok());
  auto login = client->LoginStart("ann.lee", models::TextBytes("pw"));
  ASSERT_TRUE(login.ok());
  testing::OpaqueServerLogin state;
  const Bytes ke2 = server_.KE2(login->second, "ann.lee", models::BytesOf(kDefaultOpaqueContext), state);
  std::atomic<bool> cleared{false};
  std::thread finisher([&] {
    // Clear does not wipe the state under a running Finish. (Once Finish
    // has returned, Clear may end at any moment, so its flag is not read here.)
    auto r = login->first->Finish(Context(), 1, server_.salt, ke2);
    EXPECT_TRUE(r.ok()) << r.error().Message();
  });
  while (!lock->waiting) std::this_thread::sleep_for(1ms);
  std::thread clearer([&] {
    login->first->Clear();
    cleared = true;
  });
  // Gives Clear time to return too early. A slow machine can only hide such an error; it cannot
  // make a correct Clear fail here.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(cleared.load());
  (*held)();
  // Finish can end only after the lock is released above, and Clear only after Finish, so joining
  // before the release would hang.
  finisher.join();
  clearer.join();
  EXPECT_TRUE(cleared.load());
}

TEST_F(OpaqueClientAdapterTest, ReauthenticationIsBoundToTheBindingsContext) {
  models::ActionBinding binding = testing::ValidActionBinding();
  binding.Origin = kOcOrigin;
  // Id and salt must be the binding's before Register runs, because the record depends on both and
  // the reauthentication stretches with the binding's salt.
  server_.credential_id = binding.CredentialID;
  server_.salt = binding.KSFSalt;
  Register("pw");

  models::ActionBinding elsewhere = binding;
  elsewhere.Origin = "https://other.example.com";
  EXPECT_EQ(client_->ReauthStart(elsewhere, models::TextBytes("pw")).error(), consts::ErrRequestInvalid);
  models::ActionBinding invalid = binding;
  // One byte less makes the nonce invalid while the origin still matches, so this reaches the
  // validation and not the origin check.
  invalid.Nonce.pop_back();
  EXPECT_TRUE(errors::Is(client_->ReauthStart(invalid, models::TextBytes("pw")).error(), consts::ErrRequestInvalid));

  // The server needs the same context bytes as the client, since both put them into the transcript
  // that the MACs cover.
  const e2e::ReauthContext context = e2e::ActionCodecAdapter().Context(binding).value();
  auto reauth = client_->ReauthStart(binding, models::TextBytes("pw"));
  ASSERT_TRUE(reauth.ok()) << reauth.error().Message();
  testing::OpaqueServerLogin state;
  auto ke3 = reauth->first->Finish(Context(), server_.KE2(reauth->second, binding.Handle, context, state));
  ASSERT_TRUE(ke3.ok()) << ke3.error().Message();
  EXPECT_TRUE(testing::OpaqueServerFinish(state, *ke3));

  // The same password proof under the sign-in context does not pass.
  auto other = client_->ReauthStart(binding, models::TextBytes("pw"));
  ASSERT_TRUE(other.ok());
  testing::OpaqueServerLogin st;
  const Bytes plain = server_.KE2(other->second, binding.Handle, models::BytesOf(kDefaultOpaqueContext), st);
  // Password, salt and identities are right, so the envelope opens; the transcripts differ in the
  // context alone, and the server's MAC fails.
  EXPECT_EQ(other->first->Finish(Context(), plain).error(), consts::ErrOpaqueCredentialsInvalid);
}

TEST(OpaqueClientStretch, ArgonParametersAndSaltReachTheStretch) {
  std::atomic<int> calls{0};
  OpaqueStretchOptions recorded;
  recorded.Params = e2e::kPasswordParams;
  Bytes seen_salt;
  // Stands in for Argon2id: it records its arguments and then fails, which makes each Finish end
  // at the stretch.
  recorded.Argon2id = [&](std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t time,
                          uint32_t memory, uint8_t lanes, uint32_t length) -> Result<models::SecretBytes> {
    ++calls;
    // The input is the 64-byte OPRF output, not the two-byte password.
    EXPECT_EQ(password.size(), 64u);
    EXPECT_EQ(time, 3u);
    // Argon2 counts memory in KiB: 262144 / 1024 = 256 MiB.
    EXPECT_EQ(memory, 262144u);
    EXPECT_EQ(lanes, 4);
    EXPECT_EQ(length, 64u);
    seen_salt.assign(salt.begin(), salt.end());
    return errors::New("no memory here");
  };
  auto client = NewOpaqueClientAdapter(kOcOrigin, NewAsyncAdapter(), recorded).value();
  OcServer server;
  auto login = client->LoginStart("ann.lee", models::TextBytes("pw"));
  ASSERT_TRUE(login.ok());
  // A record from any registration will do: the stretch fails first.
  auto reg = client->RegistrationStart("ann.lee", models::TextBytes("pw"));
  ASSERT_TRUE(reg.ok());
  EXPECT_EQ(reg->first->Finish(Context(), 1, server.salt, server.Response(reg->second)).error(),
            consts::ErrOpaqueUnavailable);
  EXPECT_EQ(seen_salt, server.salt);
  // A KE2 of a fake record will do: the stretch fails before it matters.
  testing::OpaqueServerLogin st;
  // With an empty record the server works from a random public key and 64 random bytes. The answer
  // is still well formed, so it passes the format checks and reaches the stretch.
  auto ke2 = testing::OpaqueGenerateKE2(server.keys, {}, server.credential_id, login->second,
                                        {models::TextBytes("ann.lee"), models::TextBytes(kOcOrigin)},
                                        models::BytesOf(kDefaultOpaqueContext),
                                        {OcRandom(32), OcRandom(32), OcRandom(32)}, st,
                                        testing::NewOpaqueServerKeys().public_key, OcRandom(64));
  ASSERT_TRUE(ke2.ok());
  // A stretch that cannot run is not a wrong password.
  EXPECT_EQ(login->first->Finish(Context(), 1, server.salt, *ke2).error(), consts::ErrOpaqueUnavailable);
  // One run for the registration and one for the login: neither skips the stretch or tries it
  // again.
  EXPECT_EQ(calls.load(), 2);
}

TEST(OpaqueClientStretch, TheRealArgon2idRegistersAndSignsIn) {
  // The program's parameters (256 MiB, 3 passes, 4 lanes), once each way.
  auto client = NewOpaqueClientAdapter(kOcOrigin, NewAsyncAdapter()).value();
  // The salt must be the same in both Finish calls below, or the sign-in could not derive the keys
  // of the registration.
  OcServer server;
  auto reg = client->RegistrationStart("ann.lee", models::TextBytes("pw"));
  ASSERT_TRUE(reg.ok());
  auto record = reg->first->Finish(Context(), 1, server.salt, server.Response(reg->second));
  ASSERT_TRUE(record.ok()) << record.error().Message();
  server.record = *record;
  auto login = client->LoginStart("ann.lee", models::TextBytes("pw"));
  ASSERT_TRUE(login.ok());
  testing::OpaqueServerLogin state;
  auto ke3 = login->first->Finish(Context(), 1, server.salt,
                                  server.KE2(login->second, "ann.lee", models::BytesOf(kDefaultOpaqueContext), state));
  ASSERT_TRUE(ke3.ok()) << ke3.error().Message();
  EXPECT_TRUE(testing::OpaqueServerFinish(state, *ke3));
}

}  // namespace
}  // namespace hollvane::adapters::opaque
