#include "core/data/adapters/e2e/dek_adapter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/data/adapters/e2e/stream.h"
#include "testing/crypto_fixtures.h"
#include "testing/e2e_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters::e2e {
namespace {

using models::Bytes;
using models::Key;
using testing::KeyOf;
using testing::PatternBytes;
using testing::Outcome;

class DekAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dek = NewDekAdapter("hollvane", "HLVN", primitives::SystemRandom(), NewOsAtomicFS());
    ASSERT_TRUE(dek.ok());
    dek_ = *dek;
  }

  Bytes Encrypt(const Bytes& plain, const Key& key) {
    Bytes out;
    BytesSink w(out);
    SpanSource r(plain);
    EXPECT_EQ(Outcome(dek_->EncryptObject(w, key, r, static_cast<int64_t>(plain.size()))), "ok");
    return out;
  }

  // The outcome of decrypting `object` as if it were `length` bytes long,
  // read in pieces of `step` bytes, and whether any plaintext stayed with
  // the caller.
  std::string Decrypt(const Bytes& object, const Key& key, int64_t length, Bytes* plain = nullptr,
                      size_t step = 1 << 20) {
    testing::RecordingSink sink;
    testing::ChoppySource r(object, step);
    const Error err = dek_->DecryptObject(sink, key, r, length);
    if (err) {
      EXPECT_TRUE(sink.discarded());
      EXPECT_TRUE(sink.bytes().empty());
    }
    if (plain) *plain = sink.bytes();
    return Outcome(err);
  }
  std::string Decrypt(const Bytes& object, const Key& key) {
    return Decrypt(object, key, static_cast<int64_t>(object.size()));
  }

  std::shared_ptr<IDekAdapter> dek_;
  const Key key_ = KeyOf(0x44);
};

TEST_F(DekAdapterTest, ObjectSizesFollowTheChunkingAndRoundTrip) {
  struct Case {
    size_t plain;
    size_t object;
  };
  const Case cases[] = {
      {0, 29},                                  // one empty chunk, flagged last
      {1, 30},
      {65535, 13 + 65535 + 16},
      {65536, 65565},                           // one full chunk, flagged last
      {65537, 13 + 65536 + 16 + 1 + 16},        // a full chunk and a 1-byte one
      {3 * 65536 + 5, 13 + 3 * 65536 + 5 + 4 * 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    const Bytes plain = PatternBytes(c.plain);
    const Bytes object = Encrypt(plain, key_);
    EXPECT_EQ(object.size(), c.object);
    EXPECT_EQ(Bytes(object.begin(), object.begin() + 6), (Bytes{'H', 'L', 'V', 'N', 1, 1}));
    Bytes got;
    // Odd read sizes cross the chunk borders anywhere.
    EXPECT_EQ(Decrypt(object, key_, static_cast<int64_t>(object.size()), &got, 4099), "ok");
    EXPECT_EQ(got, plain);
  }
  EXPECT_NE(Encrypt(Bytes(10), key_), Encrypt(Bytes(10), key_));  // fresh nonce prefix
}

// Every byte flipped, every truncation and extensions of a small object:
// the named check, or authentication, and never any plaintext.
TEST_F(DekAdapterTest, EveryAlterationOfASmallObjectIsRefused) {
  const Bytes object = Encrypt(PatternBytes(100), key_);
  for (size_t i = 0; i < object.size(); ++i) {
    SCOPED_TRACE("flip " + std::to_string(i));
    Bytes bad = object;
    bad[i] ^= 0x20;
    const std::string want = i < 4 ? "field:object/magic" : i == 4 ? "newer:object" : i == 5 ? "field:object/kind"
                                                                                           : "auth:object";
    EXPECT_EQ(Decrypt(bad, key_), want);
  }
  for (size_t n = 0; n < object.size(); ++n) {
    SCOPED_TRACE("cut to " + std::to_string(n));
    const Bytes cut(object.begin(), object.begin() + static_cast<std::ptrdiff_t>(n));
    const std::string got = Decrypt(cut, key_);
    if (n < 29) {
      EXPECT_TRUE(got.starts_with("field:object/")) << got;
    } else {
      EXPECT_EQ(got, "auth:object");  // a shorter last chunk than was sealed
    }
    // The same bytes with the real length declared: the stream finds the gap.
    if (n >= 13) {
      const std::string declared = Decrypt(cut, key_, static_cast<int64_t>(object.size()));
      EXPECT_TRUE(declared == "auth:object" || declared == "field:object/chunk") << declared;
    }
  }
  for (size_t extra : {1, 15, 16, 17, 65552}) {
    SCOPED_TRACE("extended by " + std::to_string(extra));
    Bytes longer = object;
    longer.resize(object.size() + extra, 0xAB);
    EXPECT_EQ(Decrypt(longer, key_), "auth:object");
  }
  EXPECT_EQ(Decrypt(object, KeyOf(0x45)), "auth:object");
}

// Whose key an object is under, told from its first chunk: the reader is
// left past that chunk and no further, so the rest of a large object
// never needs to be fetched.
TEST_F(DekAdapterTest, AnObjectsKeyIsToldFromItsFirstChunk) {
  struct Case {
    const char* name;
    size_t plain;
    Key key;
    bool opens;
  };
  const Case cases[] = {
      {"empty, own key", 0, key_, true},
      {"one chunk, own key", 100, key_, true},
      {"one full chunk, own key", 65536, key_, true},
      {"two chunks, own key", 65537, key_, true},
      {"three chunks, own key", 2 * 65536 + 9, key_, true},
      {"one chunk, another key", 100, KeyOf(0x45), false},
      {"two chunks, another key", 65537, KeyOf(0x45), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes object = Encrypt(PatternBytes(c.plain), key_);
    SpanSource r(object);
    Result<bool> opens = dek_->ObjectOpensWith(c.key, r, static_cast<int64_t>(object.size()));
    ASSERT_TRUE(opens.ok()) << opens.error().Message();
    EXPECT_EQ(*opens, c.opens);
    uint8_t rest[1];
    Result<size_t> more = r.Read(rest);
    ASSERT_TRUE(more.ok());
    EXPECT_EQ(*more, object.size() > 13 + 65552 ? 1u : 0u);  // the second chunk is not read
  }

  const Bytes object = Encrypt(PatternBytes(70000), key_);
  auto opens_as = [&](Bytes bytes, int64_t length) {
    SpanSource r(bytes);
    Result<bool> got = dek_->ObjectOpensWith(key_, r, length);
    return got.ok() ? (*got ? "opens" : "does not open") : "error";
  };
  const int64_t length = static_cast<int64_t>(object.size());
  Bytes flipped = object;
  flipped[20] ^= 1;
  Bytes not_an_object = object;
  not_an_object[0] = 'X';
  EXPECT_STREQ(opens_as(flipped, length), "does not open");
  EXPECT_STREQ(opens_as(not_an_object, length), "does not open");
  EXPECT_STREQ(opens_as(Bytes(object.begin(), object.begin() + 1000), length), "does not open");  // cut short
  // Declared as one chunk, the first of two is taken for the last one.
  EXPECT_STREQ(opens_as(object, 13 + 65552), "does not open");
  EXPECT_STREQ(opens_as(object, 28), "does not open");  // shorter than any object

  testing::ChoppySource broken(std::span<const uint8_t>(object).first(100), 7, "connection reset");
  Result<bool> failed = dek_->ObjectOpensWith(key_, broken, length);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().Message().find("connection reset"), std::string::npos);
}

TEST_F(DekAdapterTest, ChunkBordersDeclaredLengthsKindsAndMagic) {
  const Bytes plain = PatternBytes(2 * 65536 + 10);
  const Bytes object = Encrypt(plain, key_);
  const size_t first_end = 13 + kSealedChunkSize;

  Bytes dropped_last(object.begin(), object.begin() + static_cast<std::ptrdiff_t>(first_end + kSealedChunkSize));
  Bytes one_after_full(object.begin(), object.begin() + static_cast<std::ptrdiff_t>(first_end + 1));
  Bytes fifteen_after_full(object.begin(), object.begin() + static_cast<std::ptrdiff_t>(first_end + 15));
  Bytes swapped = object;  // second and first chunks exchanged
  std::copy(object.begin() + 13, object.begin() + static_cast<std::ptrdiff_t>(first_end),
            swapped.begin() + static_cast<std::ptrdiff_t>(first_end));
  std::copy(object.begin() + static_cast<std::ptrdiff_t>(first_end),
            object.begin() + static_cast<std::ptrdiff_t>(first_end + kSealedChunkSize), swapped.begin() + 13);
  Bytes kind2 = object;
  kind2[5] = 2;
  Bytes magic = object;
  magic[0] = 'X';
  Bytes version0 = object;
  version0[4] = 0;
  Bytes last_chunk_damaged = object;
  last_chunk_damaged[object.size() - 3] ^= 1;
  const auto size = static_cast<int64_t>(object.size());
  struct Case {
    const char* name;
    const Bytes& bytes;
    int64_t length;
    std::string want;
  };
  const Case cases[] = {
      {"cut at a chunk border", dropped_last, static_cast<int64_t>(dropped_last.size()), "auth:object"},
      {"1 byte after a full chunk", one_after_full, static_cast<int64_t>(one_after_full.size()), "field:object/chunk"},
      {"15 bytes after a full chunk", fifteen_after_full, static_cast<int64_t>(fifteen_after_full.size()),
       "field:object/chunk"},
      {"chunks swapped", swapped, size, "auth:object"},
      {"last chunk damaged", last_chunk_damaged, size, "auth:object"},
      {"declared one byte more", object, size + 1, "field:object/length"},
      {"declared one byte less", object, size - 1, "field:object/length"},
      {"declared below the smallest object", object, 28, "field:object/length"},
      {"declared below the header", object, 12, "field:object/length"},
      {"declared past the largest object", object, 13 + (int64_t{1} << 36) + (int64_t{1} << 24) + 1,
       "field:object/length"},
      {"kind 2", kind2, size, "field:object/kind"},
      {"another magic", magic, size, "field:object/magic"},
      {"version 0", version0, size, "field:object/version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decrypt(c.bytes, key_, c.length), c.want);
  }
  // A body shorter than one tag, under a declared length that passes.
  Bytes tiny(object.begin(), object.begin() + 13 + 10);
  EXPECT_EQ(Decrypt(tiny, key_, 29), "field:object/chunk");
}

// Regression: a stream whose first chunks are sound and whose last one is
// not used to leave those first chunks with the caller's writer.
TEST_F(DekAdapterTest, AFailedObjectLeavesNoPlaintextWithTheCaller) {
  const Bytes object = Encrypt(PatternBytes(3 * 65536 + 1), key_);
  Bytes bad = object;
  bad[object.size() - 1] ^= 1;
  testing::RecordingSink sink;
  SpanSource r(bad);
  EXPECT_EQ(Outcome(dek_->DecryptObject(sink, key_, r, static_cast<int64_t>(bad.size()))), "auth:object");
  EXPECT_EQ(sink.writes(), 3);  // three sound chunks went through...
  EXPECT_TRUE(sink.discarded());  // ...and were taken back
  EXPECT_TRUE(sink.bytes().empty());

  MemoryPlaintext memory;
  SpanSource again(bad);
  EXPECT_TRUE(dek_->DecryptObject(memory, key_, again, static_cast<int64_t>(bad.size())));
  EXPECT_TRUE(memory.Take().empty());

  // A writer that fails: its error comes back unchanged.
  testing::RecordingSink full;
  full.FailFromWrite(1);
  SpanSource third(object);
  EXPECT_EQ(Outcome(dek_->DecryptObject(full, key_, third, static_cast<int64_t>(object.size()))), "disk full");
  EXPECT_TRUE(full.discarded());
}

TEST_F(DekAdapterTest, ReadersThatDisagreeWithTheDeclaredLength) {
  const Bytes plain = PatternBytes(70000);
  struct Case {
    const char* name;
    size_t given;
    int64_t declared;
    std::string fail;  // the reader's error at its end, if any
    std::string want;
  };
  const Case cases[] = {
      {"shorter", 69999, 70000, "", "e2e: plaintext shorter than 70000 bytes: unexpected end of input"},
      {"shorter by a chunk", 4464, 70000, "", "e2e: plaintext shorter than 70000 bytes: unexpected end of input"},
      {"fails", 70000, 70001, "cable pulled", "e2e: plaintext shorter than 70001 bytes: cable pulled"},
      {"longer", 70000, 69999, "", "e2e: plaintext longer than 69999 bytes"},
      {"negative", 0, -1, "", "e2e: more plaintext than one stream key may carry"},
      {"past 2^36", 0, (int64_t{1} << 36) + 1, "", "e2e: more plaintext than one stream key may carry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    BytesSink w(out);
    testing::ChoppySource r(std::span<const uint8_t>(plain).first(c.given), 1000, c.fail);
    EXPECT_EQ(Outcome(dek_->EncryptObject(w, key_, r, c.declared)), c.want);
  }
  // A read error while decrypting is named with the container.
  const Bytes object = Encrypt(plain, key_);
  testing::RecordingSink sink;
  testing::ChoppySource r(std::span<const uint8_t>(object).first(20000), 4096, "cable pulled");
  EXPECT_EQ(Outcome(dek_->DecryptObject(sink, key_, r, static_cast<int64_t>(object.size()))),
            "e2e: object: read: cable pulled");
}

TEST(DekAdapterConstructionTest, MagicAndFileSystemRules) {
  struct Case {
    const char* name;
    std::string magic;
    bool fs;
    std::string want;
  };
  const Case cases[] = {
      {"3 bytes", "HLV", true, "e2e: magic must be 4 bytes, got 3"},
      {"5 bytes", "HLVNX", true, "e2e: magic must be 4 bytes, got 5"},
      {"a byte of 0x80", "HL\x80N", true, "e2e: magic \"HL\\x80N\" must be ASCII"},
      {"no file system", "HLVN", false, "e2e: no file system"},
      {"fine", "HLVP", true, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(NewDekAdapter("hollvane", c.magic, primitives::SystemRandom(), c.fs ? NewOsAtomicFS() : nullptr)),
              c.want);
  }
  EXPECT_EQ(Outcome(NewDekAdapter("Hollvane", "HLV", nullptr, nullptr)),
            "e2e: prefix \"Hollvane\" may hold only a-z, 0-9 and -");
}

}  // namespace
}  // namespace hollvane::adapters::e2e
