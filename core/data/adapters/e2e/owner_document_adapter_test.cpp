/*
 * Tests the owner document adapter from the outside: text is encrypted into a container, the
 * container is opened again, and the result is compared, mostly as a short string made by Outcome.
 * The fixture supplies one adapter and a map from epoch to key as the common starting point. The
 * containers begin with a 10-byte plain header, followed up to offset 77 by bytes that change with
 * every encryption, and then by the sealed text. Later tests hold the piecewise writing and
 * reading paths to the same text and the same refusals as the whole-buffer ones.
 */
#include "core/data/adapters/e2e/owner_document_adapter.h"

#include <gtest/gtest.h>

#include "core/data/adapters/e2e/stream.h"
#include "testing/e2e_fixtures.h"

namespace hollvane::adapters::e2e {
namespace {

using models::Bytes;
using models::Key;
using testing::KeyOf;
using testing::Outcome;

// The text is 56 bytes long, and the limit tests use that as an exact bound: a decompressed limit
// of 56 passes, 55 is refused.
const std::string kManifest = R"({"schema":1,"snapshot":"2026-12-15","objects":["a","b"]})";

// The prefix does not show in the container's header. A container made under another prefix but
// the same magic therefore passes the magic check and is refused only at authentication.
std::shared_ptr<IOwnerDocumentAdapter> Adapter(std::string prefix = "hollvane", std::string magic = "HLVN") {
  auto adapter = NewOwnerDocumentAdapter(std::move(prefix), std::move(magic), primitives::SystemRandom());
  EXPECT_TRUE(adapter.ok());
  return *adapter;
}

class OwnerDocumentTest : public ::testing::Test {
 protected:
  // The epoch must be 2 or 3, since keys_.at throws for others. A failure is recorded with EXPECT,
  // because ASSERT cannot be used in a function that returns a value, and an empty container goes
  // back to the test.
  Bytes Encrypt(uint32_t epoch, const std::string& doc = kManifest) {
    Result<Bytes> out = backup_->Encrypt(models::TextBytes(doc), epoch, keys_.at(epoch));
    EXPECT_TRUE(out.ok()) << out.error().Message();
    return out.ok() ? *out : Bytes();
  }
  // The first limit bounds the container's size, the second the decompressed text; both default to
  // 1 << 20 = 1048576 bytes.
  std::string Decrypt(const Bytes& c, DocumentLimits limits = {1 << 20, 1 << 20}) {
    return Outcome(backup_->Decrypt(c, keys_, limits));
  }

  std::shared_ptr<IOwnerDocumentAdapter> backup_ = Adapter();
  // Two epochs with different keys let the tests tell an epoch that the map lacks
  // ("field:snapshot/epoch") from one it holds under the wrong key ("auth:snapshot").
  const std::map<uint32_t, Key> keys_ = {{2, KeyOf(2)}, {3, KeyOf(3)}};
};

TEST_F(OwnerDocumentTest, DecryptsWithTheKeyOfItsEpoch) {
  const Bytes c = Encrypt(3);
  // Magic, version 1, kind 2, then epoch 3 as four big-endian bytes.
  EXPECT_EQ(Bytes(c.begin(), c.begin() + 10), (Bytes{'H', 'L', 'V', 'N', 1, 2, 0, 0, 0, 3}));
  Result<OwnerDocument> doc = backup_->Decrypt(c, keys_, {1 << 20, 1 << 20});
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  EXPECT_EQ(doc->Epoch, 3u);
  EXPECT_EQ(doc->Doc.Schema, 1);
  EXPECT_EQ(std::string(doc->Doc.JSON.begin(), doc->Doc.JSON.end()), kManifest);
  // The key bytes are the right ones but filed under epoch 4, so the lookup of epoch 3 fails
  // before authentication is tried.
  EXPECT_EQ(Outcome(backup_->Decrypt(c, {{4, KeyOf(3)}}, {1 << 20, 1 << 20})), "field:snapshot/epoch");

  // The same text under the same key must still give a new container. The comparison covers bytes
  // 10 to 76, so the difference has to show there and not just in the sealed text behind them.
  const Bytes again = Encrypt(3);
  EXPECT_NE(again, c);
  EXPECT_NE(Bytes(again.begin() + 10, again.begin() + 77), Bytes(c.begin() + 10, c.begin() + 77));
  EXPECT_EQ(Decrypt(again), "ok");
}

TEST_F(OwnerDocumentTest, RefusalsTheCallersMeet) {
  const Bytes c = Encrypt(3);
  Bytes other_epoch = c;
  other_epoch[9] = 2;  // an epoch the map holds, under the wrong key
  Bytes longer = c;
  longer.push_back(7);
  // The ciphertext limit is inclusive: a container of exactly this size opens, and the one
  // lengthened by a byte is refused for its length, before authentication could refuse it.
  const auto size = static_cast<int64_t>(c.size());
  auto pending = Adapter("tqjnjcws-yhczuc-mzmbfqj-y7", "HLVP");
  auto pending_same_magic = Adapter("tqjnjcws-yhczuc-mzmbfqj-y7", "HLVN");
  Result<Bytes> from_pending = pending->Encrypt(models::TextBytes(kManifest), 3, keys_.at(3));
  Result<Bytes> from_same_magic = pending_same_magic->Encrypt(models::TextBytes(kManifest), 3, keys_.at(3));
  // Both containers are dereferenced while the table below is built, so the test has to stop here
  // if either is missing.
  ASSERT_TRUE(from_pending.ok() && from_same_magic.ok());
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // Every call runs while this array is initialised; the loop afterwards only compares strings.
  // The trace with the case's name therefore covers the comparison, not a failure raised inside
  // Encrypt or Decrypt.
  const Case cases[] = {
      {"epoch changed to another one held", Decrypt(other_epoch), "auth:snapshot"},
      {"wrong master key for the epoch",
       Outcome(backup_->Decrypt(c, {{3, KeyOf(9)}}, {1 << 20, 1 << 20})), "auth:snapshot"},
      {"exactly the ciphertext limit", Decrypt(c, {size, 1 << 20}), "ok"},
      {"one byte past it", Decrypt(longer, {size, 1 << 20}), "field:snapshot/length"},
      {"decompressed limit", Decrypt(c, {1 << 20, static_cast<int64_t>(kManifest.size()) - 1}),
       "field:snapshot/decompressed size"},
      {"limit of 0", Decrypt(c, {1 << 20, 0}), "e2e: a document is read only with both of its limits"},
      {"pending store's container", Decrypt(*from_pending), "field:snapshot/magic"},
      {"same magic, other prefix", Decrypt(*from_same_magic), "auth:snapshot"},
      {"no schema", Outcome(backup_->Encrypt(models::TextBytes("{\"a\":1}"), 3, keys_.at(3))),
       "field:snapshot/schema"},
      {"not a document", Outcome(backup_->Encrypt(models::TextBytes("{\"schema\":1"), 3, keys_.at(3))),
       "field:snapshot/json"},
  };
  // Within the loop, c is the case and hides the container of the same name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  // The pending container is sound in itself: the adapter with its own prefix and magic opens it,
  // so the refusals above come from the mismatch alone.
  EXPECT_TRUE(pending->Decrypt(*from_pending, keys_, {262144, 262144}).ok());
}

// A document written in pieces, whatever its pieces and however far off
// the length expected, opens to its text as Encrypt's container does; its
// length is known beforehand, and the container written to a sink is the
// same but for its random keys and nonces.
TEST_F(OwnerDocumentTest, ADocumentWrittenInPiecesOpensToItsText) {
  std::string big = R"({"schema":4,"photos":[)";
  // Appends quoted multiples of 7919 ("0","7919","15838") until the text reaches 300000 bytes;
  // only the first entry goes without a leading comma.
  for (int i = 0; big.size() < 300000; ++i) big += (i ? ",\"" : "\"") + std::to_string(i * 7919) + "\"";
  big += "]}";
  struct Case {
    const char* name;
    std::string doc;
    size_t piece;
    size_t expected;
  };
  // The expected length is only a hint, so the cases put it at the true size, at 0 and at 100 for
  // a text of over 300000 bytes. Pieces of 5000 bytes split that text into 61 calls, the last one
  // short.
  const Case cases[] = {
      {"one piece", kManifest, kManifest.size(), kManifest.size()},
      {"byte by byte", kManifest, 1, 0},
      {"large, pieces across chunks", big, 5000, big.size()},
      {"large, far more than expected", big, 65536, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t schema = c.doc == kManifest ? 1 : 4;
    // Starts again from offset 0 on each call, because the same writer serves the size calculation
    // and both ways of encrypting, and all of them must see the same text.
    const DocumentWriting write = [&](const DocumentPieces& out) {
      for (size_t at = 0; at < c.doc.size(); at += c.piece) out(std::string_view(c.doc).substr(at, c.piece));
      return Error();
    };
    Result<int64_t> size = backup_->EncryptedSize(schema, write);
    ASSERT_TRUE(size.ok()) << size.error().Message();
    Result<Bytes> sealed = EncryptWrittenInMemory(*backup_, schema, write, c.expected, 3, keys_.at(3));
    ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
    EXPECT_EQ(static_cast<int64_t>(sealed->size()), *size);
    Bytes streamed;
    BytesSink sink(streamed);
    // An Error converts to true when it holds a failure, so ASSERT_FALSE means that the writing
    // succeeded.
    ASSERT_FALSE(backup_->EncryptWritten(sink, schema, write, 3, keys_.at(3)));
    EXPECT_EQ(static_cast<int64_t>(streamed.size()), *size);
    for (const Bytes* container : {&*sealed, &streamed}) {
      EXPECT_EQ(Bytes(container->begin(), container->begin() + 10), (Bytes{'H', 'L', 'V', 'N', 1, 2, 0, 0, 0, 3}));
      Result<OwnerDocument> doc = backup_->Decrypt(*container, keys_, {1 << 20, 1 << 20});
      ASSERT_TRUE(doc.ok()) << doc.error().Message();
      EXPECT_EQ(std::string(doc->Doc.JSON.begin(), doc->Doc.JSON.end()), c.doc);
      EXPECT_EQ(doc->Doc.Schema, schema);
    }
  }
}

TEST_F(OwnerDocumentTest, AWrittenDocumentIsRefusedForItsSchemaOrItsWritersError) {
  const Error broken = errors::New("the encoder gave up");
  int wrote = 0;
  auto writing = [&](const Error& err) -> DocumentWriting {
    // The error is captured by value, since the returned function runs after writing has returned;
    // the counter is captured by reference so that the test can see each call.
    return [&wrote, err](const DocumentPieces& out) {
      ++wrote;
      out(kManifest);
      return err;
    };
  };
  struct Case {
    const char* name;
    int64_t schema;
    Error err;
    std::string want;
    int writes;
  };
  // A schema must lie between 1 and 2147483647. One outside is refused with 0 writes, so the
  // writer never runs for it. The last case passes although the text itself says schema 1: the
  // number given as the argument is not compared with the text.
  const Case cases[] = {
      {"schema 0", 0, Error(), "field:snapshot/schema", 0},
      {"schema past 32 bits", int64_t{2147483648}, Error(), "field:snapshot/schema", 0},
      {"the writer's error", 1, broken, "the encoder gave up", 1},
      {"the largest schema", 2147483647, Error(), "ok", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wrote = 0;
    Result<Bytes> sealed = EncryptWrittenInMemory(*backup_, c.schema, writing(c.err), kManifest.size(), 3, keys_.at(3));
    EXPECT_EQ(sealed.ok() ? "ok" : Outcome(sealed), c.want);
    EXPECT_EQ(wrote, c.writes);
    wrote = 0;
    Result<int64_t> size = backup_->EncryptedSize(c.schema, writing(c.err));
    EXPECT_EQ(size.ok() ? "ok" : Outcome(size), c.want);
    EXPECT_EQ(wrote, c.writes);
    // The caller gets the writer's own error back, recognisable by errors::Is, and not just one
    // with the same message.
    if (c.err) {
      EXPECT_TRUE(errors::Is(sealed.error(), broken));
    }
  }
}

TEST_F(OwnerDocumentTest, EveryAlteredByteAndEveryTruncationIsRefused) {
  const Bytes c = Encrypt(3);
  // Flipping one bit always changes the byte, and the position decides which check refuses it
  // first. Version 1 becomes 17, hence "newer"; epoch 3 becomes 19, which the map lacks. From
  // offset 10 on only authentication notices.
  for (size_t i = 0; i < c.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes bad = c;
    bad[i] ^= 0x10;
    std::string want = "auth:snapshot";
    if (i < 4) want = "field:snapshot/magic";
    if (i == 4) want = "newer:snapshot";
    if (i == 5) want = "field:snapshot/kind";
    if (i >= 6 && i < 10) want = "field:snapshot/epoch";  // 0x10 in any epoch byte leaves the map
    EXPECT_EQ(Decrypt(bad), want);
  }
  // The shortest container that gets as far as authentication has 77 + 16 = 93 bytes: a cut to 92
  // is refused for its length, a cut to 93 as "auth:snapshot".
  for (size_t n = 0; n < c.size(); ++n) {
    SCOPED_TRACE("cut to " + std::to_string(n));
    const Bytes cut(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(Decrypt(cut), n < 4 ? "field:snapshot/magic" : n < 77 + 16 ? "field:snapshot/length" : "auth:snapshot");
  }
}

// The text of a container read through OpenText `piece` bytes at a time,
// with the outcome of opening and reading it.
struct ReadOut {
  std::string outcome;
  std::string text;
};
ReadOut ReadText(const IOwnerDocumentAdapter& docs, const Bytes& c, const std::map<uint32_t, Key>& keys,
                 DocumentLimits limits, size_t piece) {
  Result<OwnerDocumentText> opened = docs.OpenText(c, keys, limits);
  if (!opened.ok()) return {Outcome(opened), ""};
  ReadOut out;
  std::vector<uint8_t> buf(piece);
  for (;;) {
    // A read of 0 bytes marks the end of the text. On an error, the text gathered so far is
    // returned along with the refusal.
    Result<size_t> n = opened->Text->Read(buf);
    if (!n.ok()) return {Outcome(n), out.text};
    if (*n == 0) break;
    out.text.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  out.outcome = "ok";
  return out;
}

// Read a piece at a time, a document is the text Decrypt opens, whatever
// the pieces and however many chunks it spans; each refusal is Decrypt's,
// for every altered byte and every truncation; more text than the limit is
// refused as it comes.
TEST_F(OwnerDocumentTest, ItsTextReadInPiecesIsWhatDecryptOpens) {
  std::string big = R"({"schema":2,"ids":[)";
  // Multiplying and reducing scatters the numbers, so that the text stays large when compressed.
  // An entry takes at most 13 bytes (ten digits, two quotes, a comma), which keeps the whole near
  // 1.3 million bytes, below the 1 << 22 limits used for it.
  for (int i = 0; i < 100000; ++i) {
    big += (i ? ",\"" : "\"") + std::to_string(static_cast<uint64_t>(i) * 2654435761u % 1000003u * 7919u) + "\"";
  }
  big += "]}";
  const Bytes small = Encrypt(3), large = Encrypt(2, big);
  ASSERT_GT(large.size(), 3 * kSealedChunkSize) << "the document spans several chunks";
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(ReadText(*backup_, small, keys_, {1 << 20, 1 << 20}, piece).text, kManifest);
    const ReadOut read = ReadText(*backup_, large, keys_, {1 << 22, 1 << 22}, piece);
    EXPECT_EQ(read.outcome, "ok");
    // Compared inside EXPECT_TRUE, so a failure does not print both texts in full.
    EXPECT_TRUE(read.text == big);
  }
  const auto size = static_cast<int64_t>(kManifest.size());
  EXPECT_EQ(ReadText(*backup_, small, keys_, {1 << 20, size}, 64).outcome, "ok");
  EXPECT_EQ(ReadText(*backup_, small, keys_, {1 << 20, size - 1}, 64).outcome, "field:snapshot/decompressed size");
  EXPECT_EQ(ReadText(*backup_, large, keys_, {1 << 22, 100000}, 4096).outcome, "field:snapshot/decompressed size");
  EXPECT_EQ(ReadText(*backup_, small, {{3, KeyOf(9)}}, {1 << 20, 1 << 20}, 64).outcome, "auth:snapshot");
  // The expected refusal is taken from Decrypt itself, which ties the two ways of reading
  // together; the test above pins what those refusals are.
  for (size_t i = 0; i < small.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes bad = small;
    bad[i] ^= 0x10;
    EXPECT_EQ(ReadText(*backup_, bad, keys_, {1 << 20, 1 << 20}, 64).outcome, Decrypt(bad));
  }
  for (size_t n = 0; n < small.size(); ++n) {
    SCOPED_TRACE("cut to " + std::to_string(n));
    const Bytes cut(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(ReadText(*backup_, cut, keys_, {1 << 20, 1 << 20}, 64).outcome, Decrypt(cut));
  }
  // A middle chunk altered or the last one dropped: the bytes read before
  // the refusal are no document.
  Bytes altered = large;
  // This offset is byte 100 of the second chunk, so the first chunk is still intact when reading
  // begins.
  altered[kOwnerDocumentHeaderSize + kSealedChunkSize + 100] ^= 1;
  EXPECT_EQ(ReadText(*backup_, altered, keys_, {1 << 22, 1 << 22}, 4096).outcome, "auth:snapshot");
  // Integer division rounds down to whole chunks: a body of 3.4 chunks keeps 3. The chunks that
  // remain are unaltered, so the refusal depends on noticing that the end is missing. The body
  // must end in a partial chunk, or nothing would be dropped.
  const size_t whole = (large.size() - kOwnerDocumentHeaderSize) / kSealedChunkSize * kSealedChunkSize;
  const Bytes dropped(large.begin(), large.begin() + static_cast<std::ptrdiff_t>(kOwnerDocumentHeaderSize + whole));
  EXPECT_EQ(ReadText(*backup_, dropped, keys_, {1 << 22, 1 << 22}, 4096).outcome, "auth:snapshot");
}

}  // namespace
}  // namespace hollvane::adapters::e2e
