#include "core/data/adapters/e2e/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/e2e_fixtures.h"

namespace hollvane::adapters::e2e {
namespace {

using models::Bytes;
using testing::KeyOf;

Bytes Counted(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 13 + i / 509);
  return out;
}

// A sealer fed `plain` in pieces of `step` bytes must give, byte for byte,
// the container the reader-to-writer stream seals (the nonces make both
// deterministic under one key and header), at every chunk edge, whether
// its room was guessed right, too small or too large.
TEST(MemorySealerTest, MakesTheStreamsContainerFromPiecesOfAnySize) {
  Result<Format> format = Format::New("hollvane", primitives::SystemRandom());
  ASSERT_TRUE(format.ok());
  const models::Key key = KeyOf(0x33);
  const Bytes header = {'H', 'D', 'R', 1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    size_t size;
    size_t step;
    size_t expected;
  };
  const Case cases[] = {
      {0, 1, 0},
      {1, 1, 1},
      {kChunkSize - 1, 4096, kChunkSize - 1},
      {kChunkSize, kChunkSize, kChunkSize},
      {kChunkSize, 1, 0},
      {kChunkSize + 1, 7, kChunkSize + 1},
      {2 * kChunkSize, 100000, 10},
      {3 * kChunkSize + 5, 65535, 100 * kChunkSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes in pieces of " + std::to_string(c.step) + ", " +
                 std::to_string(c.expected) + " expected");
    const Bytes plain = Counted(c.size);
    Bytes want(header.begin(), header.end());
    BytesSink sink(want);
    SpanSource source(plain);
    ASSERT_FALSE(Stream(*format, key, header).Seal(static_cast<int64_t>(plain.size()), sink, source));

    MemorySealer sealer(*format, key, header, c.expected);
    for (size_t at = 0; at < plain.size(); at += c.step)
      sealer.Write(std::span<const uint8_t>(plain).subspan(at, std::min(c.step, plain.size() - at)));
    const Bytes got = sealer.Finish();
    EXPECT_EQ(got, want);
    EXPECT_EQ(SealInMemory(*format, key, header, plain), want);

    Result<models::SecretBytes> opened =
        OpenInMemory(*format, "doc", key, header, std::span<const uint8_t>(got).subspan(header.size()));
    ASSERT_TRUE(opened.ok()) << opened.error().Message();
    EXPECT_TRUE(models::SameBytes(opened->span(), plain));
  }
}

}  // namespace
}  // namespace hollvane::adapters::e2e
