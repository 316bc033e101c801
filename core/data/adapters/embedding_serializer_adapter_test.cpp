/*
 * Pins down the blob format from both sides: fixed byte patterns for the layout, a round trip for
 * bit-exactness, and wrong lengths for the error text.
 */
#include "core/data/adapters/embedding_serializer_adapter.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <random>

namespace hollvane::adapters {
namespace {

TEST(EmbeddingSerializerTest, ZeroEmbeddingIsZeroBytes) {
  EmbeddingSerializerAdapter s;
  std::vector<uint8_t> blob = s.ToBlob(models::Embedding{});
  EXPECT_EQ(blob, std::vector<uint8_t>(512, 0));
  Result<models::Embedding> back = s.FromBlob(blob);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, models::Embedding{});
}

TEST(EmbeddingSerializerTest, LittleEndianBinary32) {
  EmbeddingSerializerAdapter s;
  models::Embedding e{};
  e[0] = 1.0f;
  e[127] = -2.0f;
  std::vector<uint8_t> blob = s.ToBlob(e);
  // The bits of 1.0f are 0x3F800000 and those of -2.0f are 0xC0000000, each stored lowest byte
  // first. Using the first and last values also checks that the array fills the blob from end to
  // end.
  EXPECT_EQ((std::vector<uint8_t>(blob.begin(), blob.begin() + 4)), (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ((std::vector<uint8_t>(blob.end() - 4, blob.end())), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0xC0}));
}

TEST(EmbeddingSerializerTest, RoundTripKeepsEveryBit) {
  EmbeddingSerializerAdapter s;
  models::Embedding e{};
  e[0] = -0.0f;
  e[1] = std::numeric_limits<float>::infinity();
  e[2] = -std::numeric_limits<float>::infinity();
  e[3] = std::bit_cast<float>(uint32_t{0x7FC01234});  // NaN with a payload
  e[4] = std::bit_cast<float>(uint32_t{0xFF800001});  // signalling NaN
  e[5] = std::numeric_limits<float>::denorm_min();
  // The fixed seed gives the same bit patterns on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (size_t i = 6; i < e.size(); ++i) e[i] = std::bit_cast<float>(static_cast<uint32_t>(rng()));
  Result<models::Embedding> back = s.FromBlob(s.ToBlob(e));
  ASSERT_TRUE(back.ok());
  for (size_t i = 0; i < e.size(); ++i) {
    SCOPED_TRACE(i);
    // Compared as integers because a NaN is unequal to itself and -0.0f equals 0.0f, so comparing
    // floats would reject good values and miss a lost sign.
    EXPECT_EQ(std::bit_cast<uint32_t>((*back)[i]), std::bit_cast<uint32_t>(e[i]));
  }
}

TEST(EmbeddingSerializerTest, WrongLengthFails) {
  EmbeddingSerializerAdapter s;
  // Covers empty, a single value, one byte to either side of 512, and double the length.
  for (size_t n : {size_t{0}, size_t{4}, size_t{511}, size_t{513}, size_t{1024}}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> blob(n, 0x11);
    Result<models::Embedding> e = s.FromBlob(blob);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().Message(), "embedding blob is " + std::to_string(n) + " bytes, want 512");
  }
}

}  // namespace
}  // namespace hollvane::adapters
