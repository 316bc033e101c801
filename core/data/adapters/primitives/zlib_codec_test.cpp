#include "core/data/adapters/primitives/zlib_codec.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace hollvane::adapters::primitives {
namespace {

using models::Bytes;

Bytes Text(size_t n, char c = 'x') { return Bytes(n, static_cast<uint8_t>(c)); }

TEST(ZlibCodecTest, RoundTripsAtTheLimitAndRefusesOneByteMore) {
  const Bytes data = Text(100000);
  const Bytes z = ZlibCompress(data);
  ASSERT_GE(z.size(), 2u);
  EXPECT_EQ(z[0], 0x78);  // zlib header, 32 KiB window
  Inflated at_limit = ZlibDecompress(z, data.size());
  ASSERT_EQ(at_limit.Status, InflateStatus::kOk);
  EXPECT_EQ(at_limit.Output, data);
  EXPECT_EQ(ZlibDecompress(z, data.size() - 1).Status, InflateStatus::kTooLarge);
  EXPECT_EQ(ZlibDecompress(ZlibCompress({}), 0).Status, InflateStatus::kOk);
}

// The text in pieces of `sizes`, taken in turn, through a deflater.
Bytes DeflatedInPieces(const Bytes& data, std::initializer_list<size_t> sizes) {
  Bytes out;
  ZlibDeflater deflater([&](std::span<const uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
  const std::vector<size_t> cycle(sizes);
  for (size_t at = 0, i = 0; at < data.size(); ++i) {
    const size_t n = std::min(cycle[i % cycle.size()], data.size() - at);
    deflater.Write(std::span<const uint8_t>(data).subspan(at, n));
    at += n;
  }
  deflater.Finish();
  return out;
}

// The output grows as it comes instead of being given the worst case's
// room, and a text may come in pieces of any size; the stream must stay the
// one zlib's one-shot call makes, within its bound, for text that
// compresses well, text that does not (more output than the first room),
// and nothing.
TEST(ZlibCodecTest, CompressionMakesZlibsOwnStream) {
  Bytes noise(3 << 20);
  uint32_t x = 2463534242u;
  for (uint8_t& b : noise) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  std::string json;
  for (int i = 0; json.size() < (2u << 20); ++i) json += "{\"path\":\"2026/" + std::to_string(i) + ".jpg\"},";
  for (const Bytes& data : {Bytes{}, Text(1), noise, Bytes(json.begin(), json.end())}) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes want(size);
    ASSERT_EQ(compress2(want.data(), &size, data.data(), static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION), Z_OK);
    want.resize(size);
    SCOPED_TRACE(std::to_string(data.size()) + " bytes");
    EXPECT_EQ(ZlibCompress(data), want);
    EXPECT_EQ(DeflatedInPieces(data, {1}), want);
    EXPECT_EQ(DeflatedInPieces(data, {7, 65536, 3, 100000}), want);
    EXPECT_LE(want.size(), ZlibDeflater::Bound(data.size()));
  }
}

TEST(ZlibCodecTest, ABombStopsAtTheLimit) {
  // 64 MiB of zeros compress to about 64 KiB; only limit + 1 bytes of output
  // may ever be made.
  z_stream s{};
  ASSERT_EQ(deflateInit(&s, 9), Z_OK);
  Bytes zeros(1 << 20, 0);
  Bytes out;
  Bytes buf(1 << 16);
  for (int i = 0; i < 64; ++i) {
    s.next_in = zeros.data();
    s.avail_in = static_cast<uInt>(zeros.size());
    do {
      s.next_out = buf.data();
      s.avail_out = static_cast<uInt>(buf.size());
      deflate(&s, i == 63 ? Z_FINISH : Z_NO_FLUSH);
      out.insert(out.end(), buf.data(), buf.data() + (buf.size() - s.avail_out));
    } while (s.avail_out == 0);
  }
  deflateEnd(&s);
  const Inflated got = ZlibDecompress(out, 1 << 20);
  EXPECT_EQ(got.Status, InflateStatus::kTooLarge);
  EXPECT_TRUE(got.Output.empty());
}

TEST(ZlibCodecTest, DamageTrailingBytesAndDictionariesAreRefused) {
  const Bytes data = models::BytesOf("{\"schema\":1,\"name\":\"album\"}");
  const Bytes z = ZlibCompress(data);

  Bytes trailing = z;
  trailing.push_back(0);
  Bytes bad_checksum = z;
  bad_checksum.back() ^= 1;
  Bytes cut = z;
  cut.resize(cut.size() - 1);
  Bytes dictionary = z;
  {
    // FDICT set, FCHECK made right again, and a dictionary id after it.
    uint8_t flg = static_cast<uint8_t>((z[1] & 0xC0) | 0x20);
    flg = static_cast<uint8_t>(flg | ((31 - ((z[0] * 256 + flg) % 31)) % 31));
    dictionary[1] = flg;
    const Bytes dict_id{0x12, 0x34, 0x56, 0x78};
    dictionary.insert(dictionary.begin() + 2, dict_id.begin(), dict_id.end());
  }
  struct Case {
    const char* name;
    Bytes input;
    InflateStatus want;
  };
  const Case cases[] = {
      {"trailing byte", trailing, InflateStatus::kTrailing},
      {"two streams", [&] { Bytes two = z; two.insert(two.end(), z.begin(), z.end()); return two; }(),
       InflateStatus::kTrailing},
      {"checksum", bad_checksum, InflateStatus::kCorrupt},
      {"cut short", cut, InflateStatus::kCorrupt},
      {"empty", {}, InflateStatus::kCorrupt},
      {"not zlib", models::BytesOf("{\"schema\":1}"), InflateStatus::kCorrupt},
      {"preset dictionary", dictionary, InflateStatus::kCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Inflated got = ZlibDecompress(c.input, 1 << 20);
    EXPECT_EQ(got.Status, c.want);
    EXPECT_TRUE(got.Output.empty());
  }
}

}  // namespace
}  // namespace hollvane::adapters::primitives
