/*
 * Checks the Argon2id wrapper against a published vector and a refused parameter, and also covers
 * the NFKC folding of password text. The vector is read from a JSON file, so its field names must
 * match the strings used here.
 */
#include "core/data/adapters/primitives/argon2id.h"

#include <gtest/gtest.h>

#include "core/data/adapters/primitives/nfkc.h"
#include "testing/crypto_fixtures.h"

namespace hollvane::adapters::primitives {
namespace {

using testing::HexField;
using testing::ToHex;

// RFC 9106 section 5.3: four lanes, a secret and associated data, all of
// which the key wraps depend on the library honouring.
TEST(Argon2idTest, Rfc9106Vector) {
  const nlohmann::json v = testing::SourceJson("core/data/adapters/primitives/testdata/argon2id.json").at("vector");
  // Argon2idInput holds only spans, so these buffers must outlive both derivations below.
  const models::Bytes password = HexField(v, "Password");
  const models::Bytes salt = HexField(v, "Salt");
  const models::Bytes secret = HexField(v, "Secret");
  const models::Bytes ad = HexField(v, "Associated data");
  Argon2idInput in;
  in.password = password;
  in.salt = salt;
  in.secret = secret;
  in.associated_data = ad;
  in.passes = v.at("Passes").get<uint32_t>();
  in.memory_kib = v.at("Memory (KiB)").get<uint32_t>();
  in.lanes = v.at("Parallelism (lanes)").get<uint32_t>();
  in.length = v.at("Tag length (bytes)").get<uint32_t>();
  Result<models::SecretBytes> tag = Argon2id(in);
  // Stops the test on an error, because the next line reads the tag.
  ASSERT_TRUE(tag.ok()) << tag.error().Message();
  EXPECT_EQ(ToHex(tag->span()), v.at("Tag").get<std::string>());

  // One lane is another function: the lane count reaches the library.
  in.lanes = 1;
  Result<models::SecretBytes> one_lane = Argon2id(in);
  ASSERT_TRUE(one_lane.ok());
  EXPECT_NE(ToHex(one_lane->span()), v.at("Tag").get<std::string>());
}

// Only the zero pass count is out of range: 64 KiB is enough for one lane, and the salt and tag
// lengths are allowed.
TEST(Argon2idTest, RefusedParametersAreErrors) {
  const models::Bytes salt(16, 1);
  Argon2idInput in;
  in.password = salt;
  in.salt = salt;
  in.passes = 0;
  in.memory_kib = 64;
  in.lanes = 1;
  in.length = 32;
  Result<models::SecretBytes> tag = Argon2id(in);
  ASSERT_FALSE(tag.ok());
  // The prefix shows that the error came through the wrapper with the library's reason after it.
  EXPECT_NE(tag.error().Message().find("argon2id: "), std::string::npos);
}

// Compatibility characters become plain ones, so the "fi" ligature before "le" gives "file", and
// "e" with a combining accent becomes one character. The byte FF cannot occur in UTF-8, and that
// input must come back unchanged.
TEST(NfkcTest, FoldsCompatibilityFormsAndKeepsInvalidBytes) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"ascii", "correct horse", "correct horse"},
      {"full-width letters", "\xEF\xBC\xB0\xEF\xBD\x81\xEF\xBD\x93\xEF\xBD\x93", "Pass"},
      {"ligature", "\xEF\xAC\x81le", "file"},
      {"decomposed e acute composes", "e\xCC\x81", "\xC3\xA9"},
      {"not UTF-8 stays as it is", std::string("pa\xFFss", 5), std::string("pa\xFFss", 5)},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(NfkcBytes(c.in).view()), c.want);
  }
}

}  // namespace
}  // namespace hollvane::adapters::primitives
