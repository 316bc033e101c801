/*
 * Checks the fingerprint by changing one valid manifest a little at a time and comparing the
 * digests before and after. A table of named changes says for each whether the digest must move,
 * and every case starts from a fresh copy of the base, so cases do not affect one another. Further
 * checks compare the two floating-point zeros with each other, and confirm that content which
 * cannot be encoded yields no fingerprint while an empty manifest does have one.
 */
#include "core/usecases/backup/backup_fingerprint.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace hollvane::usecases {
namespace {

// The texts are valid UTF-8, some beyond ASCII, and the embedding is finite, so the base has a
// fingerprint. The ids refer to one another: face 9 lies on photo 7 of album 1 and names person 5.
models::BackupManifest FingerprintedManifest() {
  models::BackupManifest m;
  m.Schema = 1;
  m.Version = 1;
  m.Sequence = 3;
  m.KeyEpoch = 2;
  m.AccountID = 42;
  models::BackupObjectRecord o;
  o.ID = "0123456789abcdef0123456789abcdef";
  o.Path = "/home/anna/Pictures/Дача/lake.jpg";
  o.SetKey(models::Key());
  o.Size = 1000;
  o.Sha256 = std::string(64, 'a');
  o.ModifiedAt = 1700000000;
  o.MimeType = "image";
  // The two records differ only in their path, so swapping them shows in the digest through the
  // order of the paths alone.
  m.Objects = {o, o};
  m.Objects[1].Path = "/home/anna/Pictures/copy.jpg";
  // The marker is left absent so that a case can set it to an empty text and expect another
  // digest.
  m.Payload.Albums = {{1, "/home/anna/Pictures", "Family", std::nullopt, "2024-01-01T00:00:00Z"}};
  m.Payload.Photos = {{7, 1, "Дача/lake.jpg", "lake.jpg", 4000, 3000, std::string(64, 'a'), std::nullopt,
                       "2024-01-02T00:00:00Z", std::nullopt}};
  m.Payload.People = {{5, "Ivanova", "Anna", "", "", "f", "1950", "", false, "", "", "2024-01-03T00:00:00Z"}};
  m.Payload.Faces = {{9, 7, 5, 10, 20, 30, 40, std::vector<float>(128, 0.25f), "2024-01-04T00:00:00Z"}};
  m.Payload.FaceRejections = {{9, 6}};
  return m;
}

// Every member that decides whether a run writes a new snapshot moves the
// fingerprint, including changes that only move text from one member to
// its neighbour; the data keys, and what a snapshot says beside its
// content, do not.
TEST(BackupContentFingerprintTest, EveryComparedMemberCountsAndNothingElse) {
  const models::BackupManifest base = FingerprintedManifest();
  const auto before = BackupContentFingerprint(base);
  ASSERT_TRUE(before.has_value());
  struct Case {
    const char* name;
    std::function<void(models::BackupManifest&)> change;
    bool counts;
  };
  // The moved text leaves the joined bytes the same: path and title go from 19 and 6 bytes to 20
  // and 5, so only the lengths tell the two apart.
  const std::vector<Case> cases = {
      {"key epoch", [](auto& m) { m.KeyEpoch = 3; }, true},
      {"account", [](auto& m) { m.AccountID = 43; }, true},
      {"object id", [](auto& m) { m.Objects[0].ID[0] = '1'; }, true},
      {"object path", [](auto& m) { m.Objects[1].Path += "x"; }, true},
      {"object size", [](auto& m) { m.Objects[0].Size += 1; }, true},
      {"object hash", [](auto& m) { m.Objects[0].Sha256[63] = 'b'; }, true},
      {"object time", [](auto& m) { m.Objects[1].ModifiedAt += 1; }, true},
      {"object kind", [](auto& m) { m.Objects[0].MimeType = "video"; }, true},
      {"object order", [](auto& m) { std::swap(m.Objects[0], m.Objects[1]); }, true},
      {"one object fewer", [](auto& m) { m.Objects.pop_back(); }, true},
      {"album title", [](auto& m) { m.Payload.Albums[0].Title = "Family "; }, true},
      {"album marker", [](auto& m) { m.Payload.Albums[0].MarkerID = ""; }, true},
      {"text moved between members", [](auto& m) { m.Payload.Albums[0].Path += "F", m.Payload.Albums[0].Title = "amily"; }, true},
      {"photo taken", [](auto& m) { m.Payload.Photos[0].TakenAt = "2024-01-02T00:00:00Z"; }, true},
      {"photo faces scanned", [](auto& m) { m.Payload.Photos[0].FacesScannedAt = ""; }, true},
      {"photo size", [](auto& m) { m.Payload.Photos[0].Width = 3000, m.Payload.Photos[0].Height = 4000; }, true},
      {"person deceased", [](auto& m) { m.Payload.People[0].Deceased = true; }, true},
      {"person notes", [](auto& m) { m.Payload.People[0].Notes = "x"; }, true},
      {"face named otherwise", [](auto& m) { m.Payload.Faces[0].PersonID = 6; }, true},
      {"face unnamed", [](auto& m) { m.Payload.Faces[0].PersonID.reset(); }, true},
      {"face box", [](auto& m) { m.Payload.Faces[0].W = 31; }, true},
      {"embedding zero's sign", [](auto& m) { m.Payload.Faces[0].Embedding[5] = -0.0f, m.Payload.Faces[0].Embedding[6] = 0.0f; }, true},
      {"embedding value", [](auto& m) { m.Payload.Faces[0].Embedding[127] = 0.5f; }, true},
      {"rejection", [](auto& m) { m.Payload.FaceRejections[0].PersonID = 5; }, true},
      {"a rejection more", [](auto& m) { m.Payload.FaceRejections.push_back({9, 7}); }, true},
      {"data key", [](auto& m) { models::Key k; k.mutable_bytes()[0] = 1; m.Objects[0].SetKey(k); }, false},
      {"sequence, time, version, handle, summary",
       [](auto& m) {
         // The version and handle must stay valid UTF-8 here: they are not hashed, but a bad text
         // would leave no fingerprint to compare.
         m.Sequence = 9, m.CreatedAt = 5, m.AppVersion = "2.0.0", m.Handle = "anna";
         m.MediaSummary.TotalPhotos = 2;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::BackupManifest m = base;
    c.change(m);
    const auto after = BackupContentFingerprint(m);
    ASSERT_TRUE(after.has_value());
    // Works both ways: where counts is false, the digests must be equal.
    EXPECT_EQ(*after != *before, c.counts);
  }
  // Zero and minus zero are told apart only where the encodings tell them.
  models::BackupManifest signed_zero = base;
  // The two zeros compare equal as floats and differ only in the sign bit. The table compares with
  // a base of 0.25, so they are set against each other here.
  signed_zero.Payload.Faces[0].Embedding[5] = -0.0f;
  models::BackupManifest plain_zero = base;
  plain_zero.Payload.Faces[0].Embedding[5] = 0.0f;
  EXPECT_NE(BackupContentFingerprint(signed_zero), BackupContentFingerprint(plain_zero));
}

TEST(BackupContentFingerprintTest, AManifestThatDoesNotEncodeHasNone) {
  models::BackupManifest bad_text = FingerprintedManifest();
  // The byte ff occurs nowhere in valid UTF-8.
  bad_text.Payload.People[0].Notes = "\xff";
  EXPECT_FALSE(BackupContentFingerprint(bad_text).has_value());
  models::BackupManifest bad_number = FingerprintedManifest();
  bad_number.Payload.Faces[0].Embedding[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(BackupContentFingerprint(bad_number).has_value());
  // Empty texts and lists encode, and the zero counts are still hashed, so an empty manifest is a
  // state and not a failure.
  EXPECT_TRUE(BackupContentFingerprint(models::BackupManifest()).has_value());
}

}  // namespace
}  // namespace hollvane::usecases
