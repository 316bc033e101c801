// The OPAQUE layers against the published vectors: expand_message_xmd
// (RFC 9380 K.3), the OPRF and hash-to-group (RFC 9497, ristretto255-SHA512)
// and OPAQUE-3DH (real vectors 1 and 2, fake vector 1), on the client side
// here and on the tests' server side. The files are in testdata/.
#include <gtest/gtest.h>

#include "core/data/adapters/opaque/hash_to_group.h"
#include "core/data/adapters/opaque/opaque_protocol.h"
#include "core/data/adapters/opaque/oprf.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "testing/crypto_fixtures.h"
#include "testing/opaque_server.h"

namespace hollvane::adapters::opaque {
namespace {

using models::Bytes;
using testing::Hex;
using testing::HexField;
using testing::ToHex;
using testing::FixedSpan;

// Replays published vectors through the client code and the test server, and checks that bad input
// is refused. The lower layers come first, message expansion and then the OPRF, so a failure there
// explains later ones in the full exchange. CheckRealVector carries the whole path: blind, server
// response, record, KE1, KE2, KE3, with each message handed to the other side after being compared
// with the vector. The later tests start from the recorded messages, damage them or swap the
// stretch, and look at which error comes back.
nlohmann::json OpaqueVectors() { return testing::SourceJson("core/data/adapters/opaque/testdata/opaque.json"); }

TEST(ExpandMessageXmdTest, Rfc9380Sha512Vectors) {
  const nlohmann::json doc = testing::SourceJson("core/data/adapters/opaque/testdata/hash_to_ristretto255.json");
  const nlohmann::json& suite = doc.at("expand_message_xmd_sha512");
  const Bytes dst = models::BytesOf(suite.at("DST").get<std::string>());
  // The count is pinned so that a truncated vector file cannot let the loop pass with few or no
  // cases.
  ASSERT_EQ(suite.at("tests").size(), 10u);
  for (const nlohmann::json& t : suite.at("tests")) {
    SCOPED_TRACE(t.at("msg").get<std::string>());
    Result<Bytes> out = ExpandMessageXmdSha512(HexField(t, "msg_hex"), dst, t.at("len_in_bytes").get<size_t>());
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(ToHex(*out), t.at("uniform_bytes").get<std::string>());
  }
  // The limits of the function: an empty tag and one of 256 bytes, too long for the single byte
  // that encodes its length, are refused, as is an output of zero bytes. SHA-512 yields 64 bytes a
  // block and the block counter is one byte, so 255 * 64 = 16320 bytes is the longest output and
  // 16321 fails.
  EXPECT_FALSE(ExpandMessageXmdSha512({}, {}, 32).ok());
  EXPECT_FALSE(ExpandMessageXmdSha512({}, Bytes(256, 'a'), 32).ok());
  EXPECT_FALSE(ExpandMessageXmdSha512({}, dst, 0).ok());
  EXPECT_FALSE(ExpandMessageXmdSha512({}, dst, 255 * 64 + 1).ok());
  EXPECT_TRUE(ExpandMessageXmdSha512({}, dst, 255 * 64).ok());
}

TEST(OprfTest, Rfc9497Ristretto255Sha512) {
  const nlohmann::json doc = testing::SourceJson("core/data/adapters/opaque/testdata/oprf.json");
  int base_mode = 0, hashed = 0;
  for (const nlohmann::json& suite : doc.at("suites")) {
    // The mode is part of the group tag, so the tag is read from each suite instead of being taken
    // from OprfContextString, which is fixed to mode 0x00.
    const int mode = suite.at("mode").get<int>();
    const Bytes group_dst = HexField(suite, "groupDST");
    for (const nlohmann::json& v : suite.at("vectors")) {
      SCOPED_TRACE(suite.at("mode_name").get<std::string>() + " " + v.at("name").get<std::string>());
      // Input, Blind, BlindedElement, EvaluationElement and Output are parallel arrays; a batched
      // vector has more than one entry in them.
      for (size_t i = 0; i < v.at("Input").size(); ++i) {
        const Bytes input = Hex(v.at("Input")[i].get<std::string>());
        const Bytes blind = Hex(v.at("Blind")[i].get<std::string>());
        // Every mode's blinded element is Blind * HashToGroup(Input) under its own tag.
        Result<RistrettoElement> point = HashToRistretto255(input, group_dst);
        ASSERT_TRUE(point.ok());
        auto blinded = primitives::RistrettoScalarMult(FixedSpan<32>(blind), *point);
        ASSERT_TRUE(blinded.has_value());
        EXPECT_EQ(ToHex(*blinded), v.at("BlindedElement")[i].get<std::string>());
        ++hashed;
        // The other modes share only the blinding step with this code. OprfBlind, the key
        // derivation and OprfFinalize all use the base-mode context, so they would not match
        // vectors of another mode.
        if (mode != 0) continue;
        Result<RistrettoElement> ours = OprfBlind(input, FixedSpan<32>(blind));
        ASSERT_TRUE(ours.ok());
        EXPECT_EQ(ToHex(*ours), v.at("BlindedElement")[i].get<std::string>());
        auto key = OprfDeriveKeyPair(HexField(suite, "Seed"), HexField(suite, "KeyInfo"));
        ASSERT_TRUE(key.ok());
        EXPECT_EQ(ToHex(key->first), suite.at("skSm").get<std::string>());
        // The evaluation takes the blinded element just computed, not the one in the file, and
        // OprfFinalize takes the evaluation in turn, so the steps are also checked as a chain.
        Result<RistrettoElement> evaluated = OprfBlindEvaluate(key->first, *ours);
        ASSERT_TRUE(evaluated.ok());
        EXPECT_EQ(ToHex(*evaluated), v.at("EvaluationElement")[i].get<std::string>());
        auto output = OprfFinalize(input, FixedSpan<32>(blind), *evaluated);
        ASSERT_TRUE(output.ok());
        EXPECT_EQ(ToHex(*output), v.at("Output")[i].get<std::string>());
        ++base_mode;
      }
    }
  }
  // Both counters guard against a loop that silently skips work: without them, a file lacking mode
  // 0 suites would pass with OprfBlind and OprfFinalize never called.
  EXPECT_EQ(base_mode, 2);
  EXPECT_GE(hashed, 8);
  // The expected bytes are written out: seven for "OPRFV1-", one zero byte for the mode, then
  // twenty for the suite name. The zero byte in the middle is why the context cannot be built as
  // one C string.
  EXPECT_EQ(OprfContextString(), Hex("4f50524656312d002d72697374726574746f3235352d534841353132"));
}

TEST(OprfTest, PeerElementsMustBeCanonicalAndNotTheIdentity) {
  const nlohmann::json doc = testing::SourceJson("core/data/adapters/primitives/testdata/ristretto255.json");
  // Thirty-two bytes of 1 are a nonzero scalar below the group order, so the failures below come
  // from the element and not from the key or blind.
  const Bytes key(32, 1);
  // The identity encodes as 32 zero bytes. That encoding is canonical, so decoding alone would
  // accept it and a separate check has to refuse it.
  const Bytes identity(32, 0);
  EXPECT_FALSE(ValidPeerElement(identity));
  EXPECT_FALSE(OprfBlindEvaluate(FixedSpan<32>(key), identity).ok());
  EXPECT_FALSE(OprfFinalize(models::TextBytes("x"), FixedSpan<32>(key), identity).ok());
  for (const nlohmann::json& group : doc.at("invalid_encodings").at("groups")) {
    for (const nlohmann::json& e : group.at("encodings")) {
      SCOPED_TRACE(e.get<std::string>());
      const Bytes bad = Hex(e.get<std::string>());
      EXPECT_FALSE(ValidPeerElement(bad));
      EXPECT_FALSE(OprfBlindEvaluate(FixedSpan<32>(key), bad).ok());
      EXPECT_FALSE(OprfFinalize(models::TextBytes("x"), FixedSpan<32>(key), bad).ok());
    }
  }
  // One byte short: the length is checked before the bytes are read as a 32-byte element.
  EXPECT_FALSE(ValidPeerElement(Bytes(31, 1)));
}

// One real vector run through both sides, every output compared.
void CheckRealVector(const nlohmann::json& v) {
  const nlohmann::json& in = v.at("input_values");
  const nlohmann::json& mid = v.at("intermediate_values");
  const nlohmann::json& out = v.at("output_values");
  const Bytes context = Hex(v.at("configuration").at("Context").get<std::string>());
  const Bytes password = HexField(in, "password");
  const Bytes credential_id = HexField(in, "credential_identifier");
  // Identities holds spans, so these buffers must be named and outlive every use of ids. A vector
  // without identities yields empty ones, which exercises the fallback to the public keys.
  const Bytes client_identity = in.contains("client_identity") ? HexField(in, "client_identity") : Bytes();
  const Bytes server_identity = in.contains("server_identity") ? HexField(in, "server_identity") : Bytes();
  const Identities ids{client_identity, server_identity};
  testing::OpaqueServerKeys keys{HexField(in, "oprf_seed"), HexField(in, "server_private_key"),
                                 HexField(in, "server_public_key")};

  // The OPRF key depends on both the seed and the credential identifier. Comparing it with the
  // intermediate value first separates a fault in the key derivation from one in the messages that
  // follow.
  Result<RistrettoScalar> oprf_key = testing::OpaqueOprfKey(keys.oprf_seed, credential_id);
  ASSERT_TRUE(oprf_key.ok());
  EXPECT_EQ(ToHex(*oprf_key), mid.at("oprf_key").get<std::string>());

  // Registration.
  const Bytes blind_registration = HexField(in, "blind_registration");
  Result<RistrettoElement> request = OprfBlind(password, FixedSpan<32>(blind_registration));
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(ToHex(*request), out.at("registration_request").get<std::string>());
  Result<Bytes> response = testing::OpaqueRegistrationResponse(keys, *request, credential_id);
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(ToHex(*response), out.at("registration_response").get<std::string>());
  const Bytes envelope_nonce = HexField(in, "envelope_nonce");
  // Passing the vector's envelope nonce makes the record reproducible, and IdentityStretch is
  // needed because the published values were computed without a real stretch.
  Result<RegistrationFinish> record = FinalizeRegistrationRequest(
      password, FixedSpan<32>(blind_registration), *response, ids, IdentityStretch, FixedSpan<32>(envelope_nonce));
  ASSERT_TRUE(record.ok()) << record.error().Message();
  EXPECT_EQ(ToHex(record->record), out.at("registration_upload").get<std::string>());
  EXPECT_EQ(record->record.size(), kRecordSize);
  EXPECT_EQ(ToHex(record->export_key.span()), out.at("export_key").get<std::string>());

  // Login.
  ClientLoginState client;
  // The three temporaries live until the end of the full expression, which is long enough:
  // ClientLoginState stores arrays and an owned buffer, not spans into its arguments.
  Result<Bytes> ke1 = ClientStart(client, password, FixedSpan<32>(HexField(in, "blind_login")),
                                  FixedSpan<32>(HexField(in, "client_nonce")),
                                  FixedSpan<32>(HexField(in, "client_keyshare_seed")));
  ASSERT_TRUE(ke1.ok());
  EXPECT_EQ(ToHex(*ke1), out.at("KE1").get<std::string>());
  const Bytes masking_nonce = HexField(in, "masking_nonce"), server_nonce = HexField(in, "server_nonce");
  const Bytes server_seed = HexField(in, "server_keyshare_seed");
  testing::OpaqueServerLogin server;
  // The server gets the record that the client has just produced, so registration and login are
  // tested as one round trip. The login state filled here is what OpaqueServerFinish later checks
  // KE3 against.
  Result<Bytes> ke2 = testing::OpaqueGenerateKE2(keys, record->record, credential_id, *ke1, ids, context,
                                                 {masking_nonce, server_nonce, server_seed}, server);
  ASSERT_TRUE(ke2.ok()) << ke2.error().Message();
  EXPECT_EQ(ToHex(*ke2), out.at("KE2").get<std::string>());
  // ClientFinish takes the state as const, so the same started login can be finished again below
  // with altered inputs.
  Result<LoginFinish> finish = ClientFinish(client, password, ids, context, *ke2, IdentityStretch);
  ASSERT_TRUE(finish.ok()) << finish.error().Message();
  EXPECT_EQ(ToHex(finish->ke3), out.at("KE3").get<std::string>());
  EXPECT_EQ(ToHex(finish->session_key.span()), out.at("session_key").get<std::string>());
  // The same expected value as after registration: the login must recover the identical export key
  // from the envelope.
  EXPECT_EQ(ToHex(finish->export_key.span()), out.at("export_key").get<std::string>());
  EXPECT_TRUE(testing::OpaqueServerFinish(server, finish->ke3));
  EXPECT_EQ(ToHex(server.session_key.span()), out.at("session_key").get<std::string>());

  // A wrong password, another context and every flipped byte of KE2 fail
  // without a KE3; a bad KE3 fails at the server.
  Bytes wrong = password;
  // Flipping one bit of the last byte keeps the length, so only the password's content differs.
  // The vector's password must not be empty for back() to be valid.
  wrong.back() ^= 1;
  EXPECT_TRUE(errors::Is(ClientFinish(client, wrong, ids, context, *ke2, IdentityStretch).error(),
                         consts::ErrOpaqueCredentialsInvalid));
  // The password is still right here, so the envelope opens; the context enters the preamble, and
  // it is the server's MAC that no longer matches.
  Bytes other_context = context;
  other_context.push_back('!');
  EXPECT_TRUE(errors::Is(ClientFinish(client, password, ids, other_context, *ke2, IdentityStretch).error(),
                         consts::ErrOpaqueCredentialsInvalid));
  // Steps of 7 over the 320 bytes test 46 positions, 0 to 315. The shortest field is 32 bytes
  // long, so every field of KE2 is hit several times.
  for (size_t i = 0; i < ke2->size(); i += 7) {
    Bytes altered = *ke2;
    altered[i] ^= 0x40;
    Result<LoginFinish> r = ClientFinish(client, password, ids, context, altered, IdentityStretch);
    // Only failure is required, not a particular error: a flip in the evaluated element or key
    // share may break its encoding and give a format error, while one in the nonce or MAC gives
    // the credentials error.
    EXPECT_FALSE(r.ok()) << "byte " << i;
  }
  Bytes bad_ke3 = finish->ke3;
  bad_ke3[0] ^= 1;
  EXPECT_FALSE(testing::OpaqueServerFinish(server, bad_ke3));
}

TEST(OpaqueVectorsTest, RealVectorsOneAndTwo) {
  const nlohmann::json doc = OpaqueVectors();
  int real = 0;
  for (const nlohmann::json& v : doc.at("vectors")) {
    const std::string name = v.at("name").get<std::string>();
    if (name.find("Real") == std::string::npos) continue;
    SCOPED_TRACE(name);
    // A failed ASSERT inside the helper returns from the helper only, so the loop still goes on to
    // the next vector; the trace names the one that failed.
    CheckRealVector(v);
    ++real;
  }
  EXPECT_EQ(real, 2);
}

TEST(OpaqueVectorsTest, FakeVectorOne) {
  const nlohmann::json doc = OpaqueVectors();
  const nlohmann::json& v = doc.at("vectors").at(2);
  // The vector is picked by position, so its name is checked in case the file's order changes.
  ASSERT_NE(v.at("name").get<std::string>().find("Fake"), std::string::npos);
  const nlohmann::json& in = v.at("input_values");
  const Bytes client_identity = HexField(in, "client_identity"), server_identity = HexField(in, "server_identity");
  testing::OpaqueServerKeys keys{HexField(in, "oprf_seed"), HexField(in, "server_private_key"),
                                 HexField(in, "server_public_key")};
  const Bytes masking_nonce = HexField(in, "masking_nonce"), server_nonce = HexField(in, "server_nonce");
  const Bytes server_seed = HexField(in, "server_keyshare_seed");
  testing::OpaqueServerLogin server;
  // A fake vector answers for a client that has no record: the record argument is empty, and the
  // client public key and masking key are supplied at the end instead. KE1 comes from the file,
  // since no client runs here, and KE2 is the only output to compare.
  Result<Bytes> ke2 = testing::OpaqueGenerateKE2(
      keys, {}, HexField(in, "credential_identifier"), HexField(in, "KE1"), {client_identity, server_identity},
      Hex(v.at("configuration").at("Context").get<std::string>()), {masking_nonce, server_nonce, server_seed}, server,
      HexField(in, "client_public_key"), HexField(in, "masking_key"));
  ASSERT_TRUE(ke2.ok()) << ke2.error().Message();
  EXPECT_EQ(ToHex(*ke2), v.at("output_values").at("KE2").get<std::string>());
}

TEST(OpaqueProtocolTest, MalformedServerMessagesAreFormatErrors) {
  // Copied by value because OpaqueVectors returns a temporary; a reference into it would dangle
  // after this statement.
  const nlohmann::json v = OpaqueVectors().at("vectors").at(0);
  const nlohmann::json& in = v.at("input_values");
  const nlohmann::json& out = v.at("output_values");
  const Bytes password = HexField(in, "password");
  const Bytes blind = HexField(in, "blind_registration"), nonce = HexField(in, "envelope_nonce");
  const Bytes response = HexField(out, "registration_response");
  const Bytes identity(32, 0);
  auto field_of = [](const Error& err) {
    auto* f = errors::As<consts::OpaqueFormatError>(err);
    // When the error is of another type, its message is returned in parentheses, so the failed
    // comparison shows what really came back.
    return f ? f->Field : std::string("(none: ") + err.Message() + ")";
  };
  // Four bad responses: 63 bytes, 32 bytes (the evaluated element alone), the identity as
  // evaluated element, and a server public key of 0xff bytes, which is not a canonical encoding.
  for (Bytes bad : {Bytes(response.begin(), response.end() - 1), Bytes(response.begin(), response.begin() + 32),
                    [&] { Bytes b = response; std::fill(b.begin(), b.begin() + 32, 0); return b; }(),
                    [&] { Bytes b = response; std::fill(b.begin() + 32, b.end(), 0xff); return b; }()}) {
    auto r = FinalizeRegistrationRequest(password, FixedSpan<32>(blind), bad, {}, IdentityStretch, FixedSpan<32>(nonce));
    EXPECT_EQ(field_of(r.error()), "registration_response");
  }
  ClientLoginState client;
  // The envelope nonce also serves as client nonce and key-share seed. Any 32 bytes do, because
  // the expected format errors do not depend on them.
  ASSERT_TRUE(ClientStart(client, password, FixedSpan<32>(HexField(in, "blind_login")), FixedSpan<32>(nonce),
                          FixedSpan<32>(nonce))
                  .ok());
  const Bytes ke2 = HexField(out, "KE2");
  // Sizes 319 and, after the push_back, 321: one byte off on either side of the exact length.
  std::vector<Bytes> bad_ke2 = {Bytes(ke2.begin(), ke2.end() - 1), ke2};
  bad_ke2.back().push_back(0);
  Bytes identity_evaluated = ke2;
  std::fill(identity_evaluated.begin(), identity_evaluated.begin() + 32, 0);
  bad_ke2.push_back(identity_evaluated);
  Bytes noncanonical_share = ke2;
  // The server key share starts at 32 (evaluated element) + 32 (masking nonce) + 128 (masked key
  // and envelope) + 32 (server nonce) = 224.
  std::fill(noncanonical_share.begin() + 224, noncanonical_share.begin() + 256, 0xff);
  bad_ke2.push_back(noncanonical_share);
  for (const Bytes& bad : bad_ke2) {
    EXPECT_EQ(field_of(ClientFinish(client, password, {}, {}, bad, IdentityStretch).error()), "ke2");
  }
}

TEST(OpaqueProtocolTest, TheStretchIsTheOnlyDifferenceAndItsErrorsPassThrough) {
  const nlohmann::json v = OpaqueVectors().at("vectors").at(0);
  const nlohmann::json& in = v.at("input_values");
  const Bytes password = HexField(in, "password"), blind = HexField(in, "blind_registration");
  const Bytes nonce = HexField(in, "envelope_nonce");
  const Bytes response = HexField(v.at("output_values"), "registration_response");
  int calls = 0;
  KeyStretch other = [&](std::span<const uint8_t> y) -> Result<models::SecretBytes> {
    ++calls;
    EXPECT_EQ(y.size(), 64u);
    Bytes s(y.begin(), y.end());
    // One changed bit in the stretch's result is enough to alter the randomised password and
    // everything derived from it.
    s[0] ^= 1;
    return models::SecretBytes(s);
  };
  auto a = FinalizeRegistrationRequest(password, FixedSpan<32>(blind), response, {}, IdentityStretch, FixedSpan<32>(nonce));
  auto b = FinalizeRegistrationRequest(password, FixedSpan<32>(blind), response, {}, other, FixedSpan<32>(nonce));
  ASSERT_TRUE(a.ok() && b.ok());
  // Only the second call was given this stretch, and one registration must run it exactly once,
  // since a real stretch is costly.
  EXPECT_EQ(calls, 1);
  EXPECT_NE(a->record, b->record);
  const Error refused = errors::New("stretch refused");
  KeyStretch failing = [&](std::span<const uint8_t>) -> Result<models::SecretBytes> { return refused; };
  auto c = FinalizeRegistrationRequest(password, FixedSpan<32>(blind), response, {}, failing, FixedSpan<32>(nonce));
  // The caller must get the very error that the stretch returned, not a format or credentials
  // error in its place.
  EXPECT_EQ(c.error(), refused);
}

}  // namespace
}  // namespace hollvane::adapters::opaque
