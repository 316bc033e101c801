#include "core/data/adapters/fs/name_resolution.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/consts/errors.h"
#include "core/data/models/unicode.h"
#include "testing/fs_privileges.h"
#include "testing/fs_tree.h"
#include "testing/temp_dir.h"
#include "testing/unicode_names.h"

namespace hollvane::adapters::fs_internal {
namespace {

using hollvane::testing::kCafe;
using hollvane::testing::kKyiv;
using hollvane::testing::kYolka;
using hollvane::testing::MakeDirs;
using hollvane::testing::MakeFile;
using hollvane::testing::MakeSymlink;

const std::string kKelvin = "\xE2\x84\xAA";  // KELVIN SIGN, "K" in NFC

std::string Utf8(char32_t cp) {
  std::string out;
  models::AppendUtf8(out, cp);
  return out;
}

// The shortcut for ASCII elements is sound only while no code point but
// the three it names composes to ASCII: checked against the Unicode tables
// the program links.
TEST(NameResolution, OnlyThreeCodePointsTurnIntoAsciiUnderNfc) {
  std::set<std::string> ascii_results;
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string nfc = models::ToNfc(Utf8(cp));
    bool ascii = true;
    for (unsigned char c : nfc) ascii = ascii && c < 0x80;
    if (ascii) ascii_results.insert(nfc);
  }
  EXPECT_EQ(ascii_results, (std::set<std::string>{"K", ";", "`"}));
  for (const std::string& s : ascii_results) EXPECT_FALSE(SpelledOnlyOneWay("a" + s + "b")) << s;
  EXPECT_TRUE(SpelledOnlyOneWay("IMG_0001.JPG"));
  EXPECT_FALSE(SpelledOnlyOneWay(kCafe.nfc));
}

TEST(NameResolution, TheTestNamesAreTwoSpellingsOfOneName) {
  for (const auto& n : hollvane::testing::SpelledTwiceNames()) {
    SCOPED_TRACE(n.what);
    EXPECT_NE(n.nfc, n.nfd);
    EXPECT_TRUE(models::IsNfc(n.nfc));
    EXPECT_EQ(models::ToNfc(n.nfd), n.nfc);
  }
}

TEST(NameResolution, NfcTwinsAreTheNamesThatReadTheSame) {
  const std::string nfc = kYolka.nfc + ".jpg", nfd = kYolka.nfd + ".jpg", kelvin = kKelvin + ".jpg";
  EXPECT_TRUE(NfcTwins({"a.jpg", "b.jpg", kCafe.nfd}).empty());
  EXPECT_EQ(NfcTwins({"a.jpg", nfc, nfd}), (std::unordered_set<std::string>{nfc, nfd}));
  EXPECT_EQ(NfcTwins({"K.jpg", kelvin}), (std::unordered_set<std::string>{"K.jpg", kelvin}));
  // Names that are no text are left out elsewhere; they have no twins.
  EXPECT_TRUE(NfcTwins({"x\xFF", "x\xFF" + kCafe.nfd}).empty());
}

class ResolveNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeFile(P(kKyiv.nfd + "/" + kCafe.nfd + ".jpg"), "cafe");
    MakeFile(P(kKyiv.nfd + "/plain.jpg"), "plain");
    MakeFile(P("both/" + kYolka.nfc + ".jpg"), "composed");
    MakeFile(P("both/" + kYolka.nfd + ".jpg"), "decomposed");
    MakeFile(P("kelvin/" + kKelvin + ".jpg"), "kelvin");
    MakeFile(P("kelvin2/" + kKelvin + ".jpg"), "kelvin");
    MakeFile(P("kelvin2/K.jpg"), "latin");
    MakeSymlink(P(kKyiv.nfd), P("link"));
  }
  std::string P(const std::string& rel) const { return tmp_.str() + "/" + rel; }

  hollvane::testing::TempDir tmp_;
};

TEST_F(ResolveNamesTest, EveryElementTakesTheDisksSpellingOrNone) {
  const std::string on_disk = P(kKyiv.nfd + "/" + kCafe.nfd + ".jpg");
  struct Case {
    const char* name;
    std::string given;
    std::string want;  // "" for ambiguous
  } cases[] = {
      {"NFC text of an NFD folder and file", P(kKyiv.nfc + "/" + kCafe.nfc + ".jpg"), on_disk},
      {"the disk's own spelling", on_disk, on_disk},
      {"an ASCII file in an NFD folder", P(kKyiv.nfc + "/plain.jpg"), P(kKyiv.nfd + "/plain.jpg")},
      {"a missing element keeps the rest", P(kKyiv.nfc + "/gone/" + kCafe.nfc + ".jpg"),
       P(kKyiv.nfd + "/gone/" + kCafe.nfc + ".jpg")},
      {"through a link", P("link/" + kCafe.nfc + ".jpg"), P("link/" + kCafe.nfd + ".jpg")},
      {"a lone KELVIN SIGN answers to K", P("kelvin/K.jpg"), P("kelvin/" + kKelvin + ".jpg")},
      {"two spellings of one name", P("both/" + kYolka.nfc + ".jpg"), ""},
      {"two spellings, asked in NFD", P("both/" + kYolka.nfd + ".jpg"), ""},
      {"K beside a KELVIN SIGN", P("kelvin2/K.jpg"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = ResolveNames(c.given);
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(errors::Is(got.error(), fs_errors::ErrNameAmbiguous));
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// The reading operations open what the NFC text names, and nothing when it
// names two entries.
TEST_F(ResolveNamesTest, ReadingOperationsOpenByNameResolution) {
  FsAdapter fs;
  const std::string nfc = P(kKyiv.nfc + "/" + kCafe.nfc + ".jpg");
  const std::string on_disk = P(kKyiv.nfd + "/" + kCafe.nfd + ".jpg");
  EXPECT_TRUE(fs.Exists(nfc));
  EXPECT_TRUE(fs.IsFile(nfc));
  EXPECT_TRUE(fs.Exists(P(kKyiv.nfc)));
  EXPECT_FALSE(fs.IsFile(P(kKyiv.nfc)));
  EXPECT_EQ(fs.Size(nfc), 4);
  EXPECT_EQ(fs.Identity(nfc), fs.Identity(on_disk));
  EXPECT_EQ(fs.ModifiedAt(nfc), fs.ModifiedAt(on_disk));
  EXPECT_EQ(fs.ReadText(nfc), "cafe");
  EXPECT_EQ(fs.ReadBytes(nfc), fs.ReadBytes(on_disk));
  ASSERT_TRUE(fs.FileHash(nfc));
  EXPECT_EQ(fs.FileHash(nfc), fs.FileHash(on_disk));
  Result<std::optional<models::FileHash>> in = fs.FileHashIn(Context(), P(kKyiv.nfc), kCafe.nfc + ".jpg");
  ASSERT_TRUE(in.ok()) << in.error().Message();
  EXPECT_EQ(*in, fs.FileHash(on_disk));

  for (const std::string& spelling : {kYolka.nfc, kYolka.nfd}) {
    const std::string twin = P("both/" + spelling + ".jpg");
    EXPECT_FALSE(fs.Exists(twin));
    EXPECT_FALSE(fs.IsFile(twin));
    EXPECT_EQ(fs.Size(twin), std::nullopt);
    EXPECT_EQ(fs.Identity(twin), std::nullopt);
    EXPECT_EQ(fs.ReadBytes(twin), std::nullopt);
    EXPECT_EQ(fs.FileHash(twin), std::nullopt);
    Result<std::optional<models::FileHash>> twin_in = fs.FileHashIn(Context(), P("both"), spelling + ".jpg");
    ASSERT_FALSE(twin_in.ok());
    EXPECT_TRUE(errors::Is(twin_in.error(), consts::ErrBackupUnsafeDestination));
  }
}

// Listings are kept between look-ups in one folder (a scan opens every
// photo of a folder in turn); a change to the folder is never missed.
TEST_F(ResolveNamesTest, KeptListingsFollowEveryChangeOfTheFolder) {
  const std::string nfc = P("kept/" + kCafe.nfc + ".jpg"), nfd = P("kept/" + kCafe.nfd + ".jpg");
  auto resolved = [&]() -> std::string {
    Result<std::string> r = ResolveNames(nfc);
    return r.ok() ? *r : "ambiguous";
  };
  // A folder changed a moment ago is listed afresh at every look-up: its
  // times could not tell a change made in the same instant.
  MakeFile(nfd);
  EXPECT_EQ(resolved(), nfd);
  MakeFile(nfc);
  EXPECT_EQ(resolved(), "ambiguous");

  // Once kept, a listing gives way to the folder's next change.
  SetListingSettleTime(std::chrono::seconds(-60));
  struct RestoreSettle {
    ~RestoreSettle() { SetListingSettleTime(std::chrono::seconds(2)); }
  } restore;
  ASSERT_TRUE(std::filesystem::remove(nfc));
  EXPECT_EQ(resolved(), nfd);
  const auto after_a_tick = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  after_a_tick();
  MakeFile(nfc);
  EXPECT_EQ(resolved(), "ambiguous");
  after_a_tick();
  ASSERT_TRUE(std::filesystem::remove(nfd));
  EXPECT_EQ(resolved(), nfc);
  after_a_tick();
  ASSERT_TRUE(std::filesystem::remove(nfc));
  EXPECT_EQ(resolved(), nfc);  // gone: kept as given, and opening it fails
  EXPECT_FALSE(FsAdapter().Exists(nfc));
}

// A folder that may be searched but not listed opens its exact names only:
// nothing can be compared there, and nothing is guessed.
TEST_F(ResolveNamesTest, AFolderThatCannotBeListedOpensExactNamesOnly) {
  MakeFile(P("search-only/" + kCafe.nfd + ".jpg"), "x");
  ASSERT_EQ(::chmod(P("search-only").c_str(), 0111), 0);
  hollvane::testing::WithoutFileOverride no_override;
  if (!hollvane::testing::ReadRefused(P("search-only"))) GTEST_SKIP() << "permissions are not enforced here";
  FsAdapter fs;
  EXPECT_TRUE(fs.IsFile(P("search-only/" + kCafe.nfd + ".jpg")));
  EXPECT_FALSE(fs.IsFile(P("search-only/" + kCafe.nfc + ".jpg")));
  ::chmod(P("search-only").c_str(), 0755);
}

}  // namespace
}  // namespace hollvane::adapters::fs_internal
