#include "core/data/adapters/e2e/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/e2e_fixtures.h"

namespace hollvane::adapters::e2e {
namespace {

using models::Bytes;
using testing::KeyOf;
using testing::PatternBytes;

// Takes `room` bytes, then refuses.
class FullAfter final : public ByteSink {
 public:
  explicit FullAfter(size_t room) : room_(room) {}
  Error Write(std::span<const uint8_t> bytes) override {
    if (bytes.size() > room_ - taken.size()) return errors::New("sink full");
    taken.insert(taken.end(), bytes.begin(), bytes.end());
    return Error();
  }
  Bytes taken;

 private:
  size_t room_;
};

class ChunkSealerTest : public ::testing::Test {
 protected:
  Format format_ = *Format::New("hollvane", primitives::SystemRandom());
  const models::Key key_ = KeyOf(0x33);
  const Bytes header_ = {'H', 'D', 'R', 1, 2, 3, 4, 5, 6, 7, 8};
};

// A sealer fed `plain` in pieces of `step` bytes must write, byte for
// byte, the body the reader-to-writer stream seals (the nonces make both
// deterministic under one key and header), at every chunk edge.
TEST_F(ChunkSealerTest, WritesTheStreamsBodyFromPiecesOfAnySize) {
  struct Case {
    size_t size;
    size_t step;
  };
  const Case cases[] = {
      {0, 1},          {1, 1},         {kChunkSize - 1, 4096},     {kChunkSize, kChunkSize},
      {kChunkSize, 1}, {kChunkSize + 1, 7}, {2 * kChunkSize, 100000}, {3 * kChunkSize + 5, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes in pieces of " + std::to_string(c.step));
    const Bytes plain = PatternBytes(c.size);
    Bytes want;
    BytesSink want_sink(want);
    SpanSource source(plain);
    ASSERT_FALSE(Stream(format_, key_, header_).Seal(static_cast<int64_t>(plain.size()), want_sink, source));

    Bytes got;
    BytesSink sink(got);
    ChunkSealer sealer(format_, key_, header_, sink);
    for (size_t at = 0; at < plain.size(); at += c.step)
      sealer.Write(std::span<const uint8_t>(plain).subspan(at, std::min(c.step, plain.size() - at)));
    ASSERT_FALSE(sealer.Finish());
    EXPECT_EQ(got, want);
    EXPECT_EQ(static_cast<int64_t>(got.size()), SealedBodySize(static_cast<int64_t>(c.size)));

    Bytes whole = SealInMemory(format_, key_, header_, plain);
    EXPECT_EQ(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(header_.size())), header_);
    EXPECT_EQ(Bytes(whole.begin() + static_cast<std::ptrdiff_t>(header_.size()), whole.end()), want);
    Result<models::SecretBytes> opened = OpenInMemory(format_, "doc", key_, header_, got);
    ASSERT_TRUE(opened.ok()) << opened.error().Message();
    EXPECT_TRUE(models::SameBytes(opened->span(), plain));
  }
}

// A sink that fails stops the sealing with its error: what it took is
// whole sealed chunks, and nothing more is written.
TEST_F(ChunkSealerTest, ASinkThatFailsStopsTheSealing) {
  const Bytes plain = PatternBytes(3 * kChunkSize);
  FullAfter sink(kSealedChunkSize + 10);
  ChunkSealer sealer(format_, key_, header_, sink);
  sealer.Write(plain);
  sealer.Write(plain);
  const Error err = sealer.Finish();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "sink full");
  ASSERT_EQ(sink.taken.size(), kSealedChunkSize);
  Bytes want;
  BytesSink want_sink(want);
  SpanSource source(plain);
  ASSERT_FALSE(Stream(format_, key_, header_).Seal(static_cast<int64_t>(plain.size()), want_sink, source));
  EXPECT_EQ(sink.taken, Bytes(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(kSealedChunkSize)));
}

}  // namespace
}  // namespace hollvane::adapters::e2e
