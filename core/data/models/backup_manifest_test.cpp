/*
 * Checks the backup manifest records, mostly through their JSON form: that text written from a
 * manifest reads back equal, that bad text is refused, and that the several ways of reading or
 * writing agree. SampleManifest is the shared fixture, and many expected strings below quote its
 * values literally, so a change there must be followed in them. The reader tests run one text
 * through FromEvents, FromDocument and FromPieces and compare both verdict and resulting manifest.
 * The writer tests hold WriteJSON and JSONSize to what MarshalJSON gives. Random edits come from
 * generators with fixed seeds, which makes a failing round repeatable.
 */
#include "core/data/models/backup_manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string_view>

#include "core/data/consts/errors.h"
#include "core/data/models/json_events.h"
#include "testing/text_edits.h"

namespace hollvane::models {
namespace {

// Fills the key with 32 consecutive byte values starting at `first`, so TestKey(0) is 0x00 to 0x1f
// and TestKey(1) differs from it in each position. The cast makes values past 255 wrap to 0.
Key TestKey(uint8_t first) {
  std::array<uint8_t, 32> raw;
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(first + i);
  return Key(raw);
}

TEST(BackupObjectRecord, KeyRoundTripsThroughTheDekText) {
  BackupObjectRecord o;
  o.SetKey(TestKey(0));
  // 32 bytes are ten groups of three and two left over, which gives 44 base64 characters with a
  // single padding sign.
  EXPECT_EQ(o.DEK.view(), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  Result<Key> key = o.GetKey();
  ASSERT_TRUE(key.ok());
  EXPECT_TRUE(*key == TestKey(0));

  // This text is well-formed base64, so it gets past the decoder and only the length check can
  // refuse it.
  o.DEK = SecretBytes(std::string_view("AAECAwQFBgcICQoLDA0ODw=="));  // 16 bytes
  ASSERT_FALSE(o.GetKey().ok());
  EXPECT_EQ(o.GetKey().error().Message(), "backup: dek must be 32 bytes");

  // Here the decoder itself fails, and its message reaches the caller. Only the start of the
  // message is compared, which leaves the reported byte position open.
  o.DEK = SecretBytes(std::string_view("not base64!"));
  ASSERT_FALSE(o.GetKey().ok());
  EXPECT_EQ(o.GetKey().error().Message().rfind("illegal base64 data at input byte", 0), 0u);
}

TEST(BackupObjectRecord, IsVideoByTheLastElementsExtension) {
  struct Case {
    const char* path;
    bool video;
  };
  // The extension is matched without regard to case and only in the part after the last slash. So
  // "a.mp4/b" is judged by "b", and "dir.mov/" by an empty name. A name that is nothing but an
  // extension, as in "a/.mov", still counts, and in "clip.mp4.jpg" the last extension decides.
  const Case cases[] = {
      {"a/B.MP4", true},   {"clip.webm", true},  {"a/.mov", true},     {"x/y/z.3gp", true},
      {"f.AVI", true},     {"f.m4v", true},      {"f.mkv", true},      {"a.mp4/b", false},
      {"movie", false},    {"photo.jpg", false}, {"clip.mp4.jpg", false}, {"clip.mp", false},
      {"", false},         {"dir.mov/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    BackupObjectRecord o;
    o.Path = c.path;
    EXPECT_EQ(o.IsVideo(), c.video);
  }
}

TEST(BackupRestoreStats, ChangedAndCompletedFiles) {
  BackupRestoreStats stats;
  // These two are set first because they must not count as a change: skipping files or adding up
  // bytes leaves Changed() false.
  stats.SkippedFiles = 4;
  stats.DownloadedBytes = 1000;
  EXPECT_FALSE(stats.Changed());
  // Pointers to members let the loop raise one counter at a time. If Changed() forgot one of them,
  // exactly that round would fail. A new counter that should count as a change has to be added
  // here too.
  int64_t BackupRestoreStats::*counted[] = {
      &BackupRestoreStats::RestoredAlbums, &BackupRestoreStats::RestoredPhotos,
      &BackupRestoreStats::RestoredPeople, &BackupRestoreStats::UpdatedPeople,
      &BackupRestoreStats::RestoredFaces,  &BackupRestoreStats::RestoredFaceRejections,
      &BackupRestoreStats::DownloadedFiles};
  for (auto field : counted) {
    // A fresh copy each round keeps the counter set in the round before from hiding a missing one.
    BackupRestoreStats one = stats;
    one.*field = 1;
    EXPECT_TRUE(one.Changed());
  }

  // A default Error means success, so "a" and "c" are completed and "b" is not, giving 2.
  stats.Files = {{"a", "x.jpg", Error()}, {"b", "y.jpg", consts::ErrBackupCorrupted}, {"c", "z.jpg", Error()}};
  EXPECT_EQ(stats.CompletedFiles(), 2);
  Result<std::string> json = stats.MarshalJSON();
  ASSERT_TRUE(json.ok());
  // The per-file list is left out of the JSON, neither its name nor its paths appearing, which is
  // why it is empty after reading back.
  EXPECT_EQ(json->find("Files"), std::string::npos);
  EXPECT_EQ(json->find("x.jpg"), std::string::npos);
  BackupRestoreStats read;
  // UnmarshalJSON returns an Error that converts to true on failure, so ASSERT_FALSE here means
  // the text was read.
  ASSERT_FALSE(read.UnmarshalJSON(*json));
  EXPECT_EQ(read.SkippedFiles, 4);
  EXPECT_EQ(read.DownloadedBytes, 1000);
  EXPECT_TRUE(read.Files.empty());
}

// Builds a manifest that has optional members both filled and absent. The order of list elements
// matters: tests address Objects[0], Objects[1], People[0] and Faces[1] by index.
BackupManifest SampleManifest() {
  BackupManifest m;
  m.Schema = 1;
  m.Version = 2;
  m.Sequence = 17;
  m.CreatedAt = 1'700'000'000;
  m.AppVersion = "0.11.1";
  m.KeyEpoch = 3;
  // Plain test values, not totals of the objects below, which are one image and one video of 2048
  // bytes each.
  m.MediaSummary = {2, 1, 12345};
  BackupObjectRecord photo;
  photo.ID = "obj-1";
  photo.Path = "Trip/a.jpg";
  photo.SetKey(TestKey(1));
  photo.Size = 2048;
  photo.Sha256 = std::string(64, 'a');
  photo.ModifiedAt = 1'600'000'000;
  photo.MimeType = "image/jpeg";
  // The copy shares the photo's key, size, hash and time. Only the ID, path and MIME type differ,
  // and the upper-case extension is what makes IsVideo() true once the type is cleared.
  BackupObjectRecord video = photo;
  video.ID = "obj-2";
  video.Path = "Trip/b.MOV";
  video.MimeType.clear();
  m.Objects = {photo, video};
  // The first album has neither marker nor creation time and the second has both, so each optional
  // member is seen written and left out.
  m.Payload.Albums = {{1, "/home/ann/Trip", "Trip", std::nullopt, ""}, {2, "/p", "P", std::string("mk"), "2024-01-02T03:04:05Z"}};
  BackupPhotoInfo p;
  p.ID = 5;
  p.AlbumID = 1;
  p.RelPath = "a.jpg";
  p.Filename = "a.jpg";
  p.Width = 4000;
  p.Height = 3000;
  p.FileHash = std::string(64, 'b');
  p.ScannedAt = "2024-01-02T03:04:05Z";
  m.Payload.Photos = {p};
  BackupPersonInfo person;
  person.ID = 9;
  person.LastName = "\xD0\x9B\xD0\xB8";  // Cyrillic
  person.FirstName = "Ann";
  person.Deceased = true;
  person.Born = "1950-03";
  m.Payload.People = {person};
  BackupFaceInfo face;
  face.ID = 11;
  face.PhotoID = 5;
  face.PersonID = 9;
  face.X = 10;
  face.Y = 20;
  face.W = 30;
  face.H = 40;
  // Values chosen for the number format: 0.1 has no exact binary form, 3.4028235e38 is the largest
  // finite float, and 1e-45 rounds to the smallest positive one.
  face.Embedding = {0.1f, -0.25f, 1.0f, 3.4028235e38f, 1e-45f};
  BackupFaceInfo unnamed = face;
  unnamed.ID = 12;
  // A face with no person: the member must vanish from the JSON and come back as absent, not as 0.
  unnamed.PersonID.reset();
  m.Payload.Faces = {face, unnamed};
  m.Payload.FaceRejections = {{12, 9}};
  return m;
}

TEST(BackupManifestJson, RoundTripsEveryField) {
  const BackupManifest m = SampleManifest();
  Result<std::string> json = m.MarshalJSON();
  ASSERT_TRUE(json.ok()) << json.error().Message();
  BackupManifest read;
  const Error err = read.UnmarshalJSON(*json);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(read, m);
  // Equal DEK texts are already covered by the comparison above; this shows the text still decodes
  // to the key that was set.
  Result<Key> key = read.Objects[0].GetKey();
  ASSERT_TRUE(key.ok());
  EXPECT_TRUE(*key == TestKey(1));
  EXPECT_TRUE(read.Objects[1].IsVideo());
  // Floats are written with the fewest digits that read back the same.
  EXPECT_NE(json->find(R"("embedding":[0.1,-0.25,1.0,3.4028235e+38,1e-45])"), std::string::npos) << *json;
}

TEST(BackupManifestJson, LeavesOutEmptyOptionalMembers) {
  const BackupManifest m = SampleManifest();
  Result<std::string> json = m.MarshalJSON();
  ASSERT_TRUE(json.ok());
  // Fixes the member order and the lack of spaces. With no account set, "media_summary" follows
  // "key_epoch" directly.
  EXPECT_TRUE(json->starts_with(
      R"({"schema":1,"version":2,"sequence":17,"created_at":1700000000,"app_version":"0.11.1","key_epoch":3,)"
      R"("media_summary":{"total_photos":2,"total_videos":1,"total_bytes":12345},"objects":[{"id":"obj-1",)"))
      << *json;
  EXPECT_EQ(json->find("account_id"), std::string::npos);
  EXPECT_EQ(json->find("\"handle\""), std::string::npos);
  EXPECT_NE(json->find(R"("modified_at":1600000000,"mime_type":"image/jpeg"})"), std::string::npos);
  EXPECT_NE(json->find(R"("modified_at":1600000000}],)"), std::string::npos);  // the video has no mime type
  // The closing brace right after the title proves that both the marker and the creation time were
  // left out of the first album.
  EXPECT_NE(json->find(R"({"id":1,"path":"/home/ann/Trip","title":"Trip"})"), std::string::npos) << *json;
  EXPECT_NE(json->find(R"("marker_id":"mk","created_at":"2024-01-02T03:04:05Z"})"), std::string::npos);
  EXPECT_NE(json->find(R"("file_hash":")" + std::string(64, 'b') + R"(","scanned_at":)"), std::string::npos);
  EXPECT_EQ(json->find("taken_at"), std::string::npos);
  // "x" comes straight after "photo_id", so the unset person wrote nothing, not even null.
  EXPECT_NE(json->find(R"({"id":12,"photo_id":5,"x":10)"), std::string::npos);

  BackupManifest with_account = m;
  with_account.AccountID = 7;
  with_account.Handle = "ann";
  json = with_account.MarshalJSON();
  ASSERT_TRUE(json.ok());
  // Once set, the two account members take their place between the key epoch and the summary.
  EXPECT_NE(json->find(R"("key_epoch":3,"account_id":7,"handle":"ann","media_summary")"), std::string::npos);
}

TEST(BackupManifestJson, RefusesBadDocumentsAndKeepsTheManifest) {
  struct Case {
    const char* name;
    std::string doc;
  };
  // Some values sit just past a limit. 4294967296 is 2^32 and would become 0 if cut to 32 bits.
  // 3.4028236e38 is a fine double but lies more than halfway past the largest float, so narrowing
  // it gives infinity. The bytes C0 AF are an overlong form that UTF-8 forbids.
  const Case cases[] = {
      {"not an object", "[]"},
      {"truncated", R"({"schema":1,"objects":[{"id":"a")"},
      {"duplicate member", R"({"schema":1,"schema":2})"},
      {"wrong type", R"({"sequence":"17"})"},
      {"negative key epoch", R"({"key_epoch":-1})"},
      {"object of the wrong type", R"({"objects":[1]})"},
      {"embedding of text", R"({"payload":{"faces":[{"embedding":["x"]}]}})"},
      {"embedding beyond float range", R"({"payload":{"faces":[{"embedding":[1e39]}]}})"},
      {"embedding that rounds to infinity", R"({"payload":{"faces":[{"embedding":[3.4028236e38]}]}})"},
      {"width beyond int", R"({"payload":{"photos":[{"width":4294967296}]}})"},
      {"invalid UTF-8", "{\"handle\":\"\xC0\xAF\"}"},
  };
  const BackupManifest kept = SampleManifest();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a filled manifest makes a partial read visible: the truncated text, for one,
    // breaks off after an object ID that must not end up in `m`.
    BackupManifest m = kept;
    EXPECT_TRUE(m.UnmarshalJSON(c.doc));
    EXPECT_EQ(m, kept);
  }
  // Members this version does not know are ignored.
  BackupManifest m;
  EXPECT_FALSE(m.UnmarshalJSON(R"({"schema":1,"later":{"x":[1,2]}})"));
  EXPECT_EQ(m.Schema, 1);
}

// The reader that takes a manifest from the parser's events must take what
// the document reader takes, to the same manifest, and nothing else.
TEST(BackupManifestJson, EventReaderAgreesWithTheDocumentReader) {
  Result<std::string> sample = SampleManifest().MarshalJSON();
  ASSERT_TRUE(sample.ok());
  // The enclosing object counts as a level: 31 lists inside it make 32, which is allowed, and 32
  // lists make 33, which is not.
  const std::string deep_ok = R"({"later":)" + std::string(31, '[') + std::string(31, ']') + "}";
  const std::string too_deep = R"({"later":)" + std::string(32, '[') + std::string(32, ']') + "}";
  struct Case {
    const char* name;
    std::string doc;
    bool taken;
  };
  // `taken` is the verdict both readers must give. Null is accepted as the value of a known member
  // but not as a list element. Names are compared with case, so "Schema" is merely unknown beside
  // "schema". Repeats are refused even when the first value was null or the member is unknown.
  // Integer limits are tried at the last value that fits and the first that does not, such as
  // 4294967295 and 4294967296 for the key epoch.
  const Case cases[] = {
      {"a written manifest", *sample, true},
      {"empty", "{}", true},
      {"members in another order, nulls", R"({"payload":null,"objects":null,"handle":null,"schema":1,"sequence":-4})",
       true},
      {"unknown members at every level",
       R"({"later":{"a":[1,{"b":null}],"c":"x"},"objects":[{"id":"a","more":[[],{}]}],"":1,)"
       R"("payload":{"faces":[{"id":1,"x":2,"tag":true}],"extra":[null]}})",
       true},
      {"member names differing in case only", R"({"Schema":5,"schema":1})", true},
      {"escapes and non-ASCII text", R"({"handle":"a\u00e9\ud83d\ude00\"\u003c\\","app_version":"\u0000"})", true},
      {"integer limits", R"({"key_epoch":4294967295,"sequence":-9223372036854775808,"created_at":9223372036854775807,)"
                         R"("payload":{"photos":[{"width":-2147483648,"height":2147483647}]}})", true},
      {"minus zero", R"({"key_epoch":-0,"schema":-0})", true},
      {"optional members present, empty and absent",
       R"({"payload":{"albums":[{"marker_id":""},{"marker_id":null}],"faces":[{"person_id":-5},{"person_id":null}],)"
       R"("photos":[{"taken_at":"","scanned_at":null}]}})",
       true},
      {"embedding of integers and floats", R"({"payload":{"faces":[{"embedding":[1,-2,0,-0,1e-3,3.4028235e38]}]}})",
       true},
      {"null lists and objects", R"({"media_summary":null,"payload":{"albums":null,"faces":[{"embedding":null}]}})",
       true},
      {"nested as deep as allowed", deep_ok, true},
      {"nested too deep", too_deep, false},
      {"top level list", "[]", false},
      {"top level number", "1", false},
      {"text after the object", R"({"schema":1} 1)", false},
      {"truncated", R"({"schema":1,"objects":[{"id":"a")", false},
      {"repeated member", R"({"schema":1,"schema":1})", false},
      {"repeated after a null", R"({"objects":[{"id":null,"id":"a"}]})", false},
      {"repeated unknown member", R"({"later":1,"later":2})", false},
      {"repeated inside an unknown member", R"({"later":[{"a":1,"a":1}]})", false},
      {"repeated in a later element", R"({"objects":[{"id":"a"},{"size":1,"size":1}]})", false},
      {"key epoch below zero", R"({"key_epoch":-1})", false},
      {"key epoch above 32 bits", R"({"key_epoch":4294967296})", false},
      {"sequence above int64", R"({"sequence":9223372036854775808})", false},
      {"width below int", R"({"payload":{"photos":[{"width":-2147483649}]}})", false},
      {"integer written as a float", R"({"payload":{"photos":[{"width":1.0}]}})", false},
      {"text for a number", R"({"sequence":"17"})", false},
      {"number for text", R"({"objects":[{"dek":5}]})", false},
      {"number for a bool", R"({"payload":{"people":[{"deceased":1}]}})", false},
      {"bool for text", R"({"handle":true})", false},
      {"list for an object", R"({"media_summary":[]})", false},
      {"object for a list", R"({"payload":{"photos":{}}})", false},
      {"null element", R"({"objects":[null]})", false},
      {"list element", R"({"objects":[[]]})", false},
      {"number element", R"({"payload":{"albums":[1]}})", false},
      {"null in an embedding", R"({"payload":{"faces":[{"embedding":[null]}]}})", false},
      {"list in an embedding", R"({"payload":{"faces":[{"embedding":[[1]]}]}})", false},
      {"embedding beyond float range", R"({"payload":{"faces":[{"embedding":[-3.4028236e38]}]}})", false},
      {"lone surrogate", R"({"handle":"\ud800"})", false},
      {"invalid UTF-8", "{\"handle\":\"\xC0\xAF\"}", false},
      {"raw control character", "{\"handle\":\"a\nb\"}", false},
  };
  const BackupManifest kept = SampleManifest();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both readers start from the same filled manifest, so they differ if one keeps an old value
    // where the other clears it.
    BackupManifest from_events = kept, from_document = kept;
    // The two report in opposite senses: FromEvents returns true when it took the text, while
    // FromDocument returns an Error that is true when it refused. Hence the negations below.
    const bool events = backup_manifest_decoding::FromEvents(c.doc, from_events);
    const Error document = backup_manifest_decoding::FromDocument(c.doc, from_document);
    EXPECT_EQ(!document, c.taken) << (document ? document.Message() : "");
    EXPECT_EQ(events, c.taken);
    EXPECT_EQ(from_events, from_document);
    BackupManifest read;
    EXPECT_EQ(!read.UnmarshalJSON(c.doc), c.taken);
  }
}

// Manifests a few edits away from a written one, where the event reader's
// own walk of the text could part from the document reader: each is taken
// by both, to the same manifest, or by neither.
TEST(BackupManifestJson, EventReaderAgreesOnTextsNearAManifest) {
  Result<std::string> sample = SampleManifest().MarshalJSON();
  ASSERT_TRUE(sample.ok());
  // Characters that matter to a JSON parser: brackets, quotes, the backslash and "u" of escapes,
  // number characters and the first letters of literals. A raw control character and the two bytes
  // of one UTF-8 character follow; either byte alone is invalid.
  static constexpr std::string_view kAlphabet = "{}[]:,\"\\u0123456789-.eE tfnl\x01\xc3\xa9";
  std::mt19937 rng(1217);
  int taken = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string text = testing::EditedText(*sample, kAlphabet, 2, rng);
    BackupManifest from_events, from_document;
    const bool events = backup_manifest_decoding::FromEvents(text, from_events);
    const Error document = backup_manifest_decoding::FromDocument(text, from_document);
    // Asserts rather than expects, so the loop ends at the first disagreement and prints the text
    // that caused it.
    ASSERT_EQ(events, !document) << text;
    ASSERT_EQ(from_events, from_document) << text;
    taken += events;
  }
  // Some edits keep a manifest (a digit changed in a number, say).
  EXPECT_GT(taken, 200);
}

// Takes every event; or refuses keys named "refused".
struct KeyTap final : JsonEventTap {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_unsigned(uint64_t) override { return true; }
  bool number_integer(int64_t) override { return true; }
  bool number_float(double, std::string_view) override { return true; }
  bool string(std::string_view) override { return true; }
  // Returning false is how a tap ends the reading, so an otherwise harmless unknown member makes
  // the whole read fail.
  bool key(std::string_view name) override { return name != "refused"; }
  bool start_object() override { return true; }
  bool end_object() override { return true; }
  bool start_array() override { return true; }
  bool end_array() override { return true; }
};

// `text` read by FromPieces, handed over `piece` bytes at a time.
bool ReadInPieces(const std::string& text, size_t piece, BackupManifest& out) {
  size_t at = 0;
  KeyTap tap;
  return backup_manifest_decoding::FromPieces(
      [&](char* to, size_t room) {
        // `room` bounds the write into the reader's buffer, and the remaining length keeps `at`
        // from passing the end of the text, so the subtraction cannot wrap.
        const size_t n = std::min({room, piece, text.size() - at});
        text.copy(to, n, at);
        at += n;
        return n;
      },
      tap, out);
}

// Read a piece at a time, whatever falls on a piece's edge (an escape, a
// number, a literal, a byte-order mark, a character of several bytes), a
// text is taken to the manifest the event reader makes of it whole, or
// refused where it refuses, and a refusal changes nothing; so is a
// manifest a few edits away from a written one. The tap sees every event
// first and stops the reading when it refuses one.
TEST(BackupManifestJson, ThePieceReaderAgreesWithTheEventReader) {
  Result<std::string> sample = SampleManifest().MarshalJSON();
  ASSERT_TRUE(sample.ok());
  // No verdicts are listed, because the event reader's result on the whole text is the
  // expectation.
  const std::string texts[] = {
      *sample,
      "\xEF\xBB\xBF" + *sample,
      R"({"handle":"a\u00e9\ud83d\ude00\"\u003c\\","app_version":"\u00e9t\u00e9","sequence":-9223372036854775808})",
      R"({"payload":{"faces":[{"embedding":[1,-2,0,-0,1e-3,3.4028235e38,true]}]}})",
      R"({"later":[true,false,null,{"a":[]}],"key_epoch":4294967295}   )",
      R"({"handle":"\ud800"})",
      R"({"schema":1,"objects":[{"id":"a")",
      R"({"schema":1} 1)",
      "{\"handle\":\"\xC3\xA9\xE2\x82\xAC\"}",
      "{\"handle\":\"\xC0\xAF\"}",
  };
  const BackupManifest kept = SampleManifest();
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    BackupManifest whole = kept;
    const bool taken = backup_manifest_decoding::FromEvents(text, whole);
    // Size 1 puts an edge between every two bytes, inside each escape, number and multi-byte
    // character. Sizes 2, 3 and 5 move the edges about, and the last, 65536, offers more than any
    // of these texts holds.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{64} << 10}) {
      SCOPED_TRACE(piece);
      BackupManifest read = kept;
      EXPECT_EQ(ReadInPieces(text, piece, read), taken);
      // Holds for refused texts too, since both manifests began as `kept` and a refusal must leave
      // them so.
      EXPECT_EQ(read, whole);
    }
  }
  std::mt19937 rng(5309);
  static constexpr std::string_view kAlphabet = "{}[]:,\"\\u0123456789-.eE tfnl\x01\xc3\xa9";
  for (int round = 0; round < 1000; ++round) {
    const std::string text = testing::EditedText(*sample, kAlphabet, 2, rng);
    BackupManifest whole, read;
    const bool taken = backup_manifest_decoding::FromEvents(text, whole);
    // Draws a piece size from 1 to 9. It takes from the same generator as the edits, so adding or
    // removing a draw changes the texts of later rounds.
    ASSERT_EQ(ReadInPieces(text, 1 + rng() % 9, read), taken) << text;
    ASSERT_EQ(read, whole) << text;
  }
  BackupManifest read = kept;
  EXPECT_FALSE(ReadInPieces(R"({"schema":1,"refused":2})", 4, read));
  EXPECT_EQ(read, kept);
}

// A manifest of `objects` records and a person whose notes hold `notes`.
BackupManifest LargeManifest(int objects, const std::string& notes) {
  BackupManifest m = SampleManifest();
  for (int i = 0; i < objects; ++i) {
    // A copy, not a reference: push_back may move the vector's storage.
    BackupObjectRecord o = m.Objects[i % 2];
    o.ID = "obj-" + std::to_string(i);
    o.Path = "Trip/\xC3\xA9t\xC3\xA9 <" + std::to_string(i) + ">.jpg";
    m.Objects.push_back(std::move(o));
  }
  m.Payload.People[0].Notes = notes;
  return m;
}

// The text in pieces is MarshalJSON's, byte for byte, whatever falls on a
// piece's edge; the writer holds at most 64 KiB of it, and a longer run of
// plain text goes on by itself.
TEST(BackupManifestJson, WrittenInPiecesIsTheMarshalledText) {
  // The repeated unit is 18 bytes and mixes characters of one to four bytes with ones JSON must
  // escape. It stops at 150012 bytes, over two full pieces even before escaping, so edges fall at
  // varying places in it.
  std::string escapes;
  while (escapes.size() < 150000) escapes += "a<b>&\"\n\x01\xE2\x80\xA8\xD0\x9B\xF0\x9F\x98\x80 ";
  // Longer than 65536 bytes and free of anything to escape, so the writer may pass it on as one
  // piece.
  const std::string run(100000, 'x');
  struct Case {
    const char* name;
    BackupManifest manifest;
  };
  const Case cases[] = {
      {"empty lists and absent members", BackupManifest{}},
      {"every kind of record", SampleManifest()},
      {"many records, escapes on every edge", LargeManifest(3000, escapes)},
      {"a run longer than a piece", LargeManifest(10, run)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> whole = c.manifest.MarshalJSON();
    ASSERT_TRUE(whole.ok()) << whole.error().Message();
    std::string joined;
    size_t pieces = 0;
    const Error err = c.manifest.WriteJSON([&](std::string_view piece) {
      ++pieces;
      // Only a piece equal to the whole run may exceed 64 KiB. The run must therefore arrive
      // alone, without its quotes or neighbouring text.
      if (piece != run) EXPECT_LE(piece.size(), size_t{64} << 10);
      joined += piece;
    });
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(joined, *whole);
    // The shift divides by 65536 and rounds down: a text of 150000 bytes needs at least 2 pieces.
    // For short texts the bound is 0 and asks nothing.
    EXPECT_GE(pieces, whole->size() >> 16);
    Result<size_t> size = c.manifest.JSONSize();
    ASSERT_TRUE(size.ok());
    // JSONSize must be exact, not an estimate.
    EXPECT_EQ(*size, whole->size());
  }
}

// The errors are MarshalJSON's, whichever way the text is made.
TEST(BackupManifestJson, WritingInPiecesRefusesWhatMarshallingRefuses) {
  BackupManifest not_utf8 = SampleManifest();
  not_utf8.Payload.Albums[0].Title = "\xC0\xAF";
  BackupManifest not_a_number = SampleManifest();
  // Infinity has no JSON notation. It goes into the second face, so the failure comes after much
  // of the manifest has already been written.
  not_a_number.Payload.Faces[1].Embedding.push_back(std::numeric_limits<float>::infinity());
  for (const BackupManifest& m : {not_utf8, not_a_number}) {
    Result<std::string> whole = m.MarshalJSON();
    ASSERT_FALSE(whole.ok());
    // The sink drops its pieces, since only the returned error is compared.
    const Error err = m.WriteJSON([](std::string_view) {});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), whole.error().Message());
    EXPECT_EQ(m.JSONSize().error().Message(), whole.error().Message());
  }
}

TEST(BackupManifestJson, RefusesEmbeddingsThatAreNotNumbers) {
  BackupManifest m = SampleManifest();
  // NaN is tried apart from infinity because a check by range comparison alone could let it
  // through: each ordered comparison with NaN is false.
  m.Payload.Faces[0].Embedding.push_back(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FALSE(m.MarshalJSON().ok());
}

TEST(BackupSummariesJson, ProgressAndPreviewRoundTrip) {
  // The leading 0 is SuccessfulFiles, which is left out of the text while it is zero.
  BackupProgress progress{0, "uploading", "Trip/a.jpg", 3, 10, 300, 1000};
  Result<std::string> json = progress.MarshalJSON();
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json,
            R"({"phase":"uploading","current_file":"Trip/a.jpg","processed_files":3,"total_files":10,)"
            R"("processed_bytes":300,"total_bytes":1000})");
  progress.SuccessfulFiles = 2;
  json = progress.MarshalJSON();
  ASSERT_TRUE(json.ok());
  // Once it is not zero, the count is written, ahead of the phase.
  EXPECT_TRUE(json->starts_with(R"({"successful_files":2,"phase")"));
  BackupProgress read_progress;
  ASSERT_FALSE(read_progress.UnmarshalJSON(*json));
  EXPECT_EQ(read_progress, progress);

  // Fourteen different values in declaration order, so two swapped members would show. The checks
  // on both ends tie 4 to "sequence" and 17 to "already_present_files".
  BackupDiffPreview preview{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  json = preview.MarshalJSON();
  ASSERT_TRUE(json.ok());
  EXPECT_TRUE(json->starts_with(R"({"sequence":4,"created_at":5,"total_objects_in_backup":6,)"));
  EXPECT_TRUE(json->ends_with(R"("missing_media_bytes":16,"already_present_files":17})"));
  BackupDiffPreview read_preview;
  ASSERT_FALSE(read_preview.UnmarshalJSON(*json));
  EXPECT_EQ(read_preview, preview);
}

}  // namespace
}  // namespace hollvane::models
