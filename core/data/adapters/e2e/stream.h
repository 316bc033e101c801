// The chunked authenticated stream that is the body of every container.
//
// The plaintext is cut into chunks of 65536 bytes; the last holds the rest
// (1 to 65536 bytes), and an empty plaintext is one empty chunk. Chunk i is
// AES-256-GCM under the stream key with
//   nonce = 7-byte nonce prefix (the header's last 7 bytes) || i (u32) || 1 for the last chunk, else 0
//   aad   = prefix "/v1/aad" || the whole container header
// and is stored as ciphertext then tag (a full chunk takes 65552 bytes).
// Chunks follow each other without framing. At most 2^20 chunks: 2^36 bytes
// of plaintext, 2^36 + 2^24 bytes of body. Truncating, reordering, dropping
// or appending chunks fails authentication (index and last flag are in the
// nonce).
//
// Memory: sealing keeps one buffer of 65552 bytes, opening one of 65553,
// whatever the size. Thread safety: a Stream or a ChunkSealer belongs to
// one call.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/data/adapters/byte_stream.h"
#include "core/data/adapters/e2e/format.h"
#include "core/data/adapters/primitives/aes_gcm.h"
#include "core/data/models/key.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::adapters::e2e {

inline constexpr size_t kChunkSize = 65536;
inline constexpr size_t kSealedChunkSize = kChunkSize + kTagSize;
inline constexpr uint64_t kMaxChunks = uint64_t{1} << 20;
inline constexpr int64_t kMaxStreamPlaintext = int64_t{1} << 36;
inline constexpr uint64_t kMaxStreamBody = (uint64_t{1} << 36) + (uint64_t{1} << 24);
inline constexpr size_t kStreamNoncePrefixSize = 7;

// "e2e: plaintext shorter than <size> bytes: ..." wraps this when the
// reader ends early.
extern const Error ErrUnexpectedEnd;  // "unexpected end of input"
// a plaintext size below 0 or above 2^36 bytes.
extern const Error ErrTooMuchPlaintext;  // "e2e: more plaintext than one stream key may carry"

class Stream {
 public:
  // `header` is the whole container header, ending with the nonce prefix.
  Stream(const Format& format, const models::Key& key, std::span<const uint8_t> header);

  // Refuses a size outside 0 to 2^36 with ErrTooMuchPlaintext. Reads exactly `size` bytes of plaintext from `reader` and writes the
  // sealed chunks to `writer`. A reader that ends early gives
  // "e2e: plaintext shorter than <size> bytes: <why>"; one with bytes left
  // after them "e2e: plaintext longer than <size> bytes" (the chunks are
  // written by then). Write errors are returned unchanged.
  [[nodiscard]] Error Seal(int64_t size, ByteSink& writer, ByteSource& reader);

  // Hands each chunk's plaintext to `chunk` once its tag has verified (the
  // span is valid during the call only); the callback's error is returned
  // unchanged. Errors: "e2e: <container>: read: <error>", FormatError field
  // "chunk" (too many chunks, a chunk under 16 bytes, an empty chunk after
  // the first), AuthError(container).
  using ChunkFunc = std::function<Error(std::span<const uint8_t> plaintext)>;
  [[nodiscard]] Error Open(const ChunkFunc& chunk, std::string_view container, ByteSource& reader);

  // Seals chunk `index` in place: `chunk` is its plaintext (at most
  // kChunkSize bytes) followed by kTagSize bytes that take the tag.
  void SealChunk(uint32_t index, bool last, std::span<uint8_t> chunk);
  // Opens chunk `index` of `sealed` (its ciphertext and tag) into `plain`
  // (kTagSize bytes shorter); false when the tag does not verify.
  bool OpenChunk(uint32_t index, bool last, std::span<const uint8_t> sealed, std::span<uint8_t> plain);

 private:
  std::array<uint8_t, kNonceSize> Nonce(uint32_t index, bool last) const;

  primitives::AesGcm gcm_;
  models::Bytes aad_;
  std::array<uint8_t, kStreamNoncePrefixSize> nonce_prefix_{};
};

// Opens a whole body held in memory. On any failure the plaintext gathered
// so far is wiped and only the error comes back.
Result<models::SecretBytes> OpenInMemory(const Format& format, std::string_view container, const models::Key& key,
                                         std::span<const uint8_t> header, std::span<const uint8_t> body);

// Opens a body held in memory one chunk at a time, as a reader takes the
// plaintext, with Stream::Open's checks and errors. Only the chunk at hand
// is held, and wiped as the next is opened. `body` must outlive the opener.
class ChunkOpener {
 public:
  ChunkOpener(const Format& format, const models::Key& key, std::span<const uint8_t> header,
              std::span<const uint8_t> body, std::string_view container);
  ~ChunkOpener();
  ChunkOpener(const ChunkOpener&) = delete;
  ChunkOpener& operator=(const ChunkOpener&) = delete;

  // The next chunk's plaintext, valid until the next call (possibly empty:
  // an empty stream's one chunk); after the last, Done is true.
  Result<std::span<const uint8_t>> Next();
  bool Done() const { return done_; }

 private:
  Stream stream_;
  std::span<const uint8_t> body_;
  std::string container_;
  models::Bytes plain_;
  uint64_t index_ = 0;
  bool done_ = false;
};

// Seals a whole plaintext held in memory behind `header` (which the output
// begins with).
models::Bytes SealInMemory(const Format& format, const models::Key& key, std::span<const uint8_t> header,
                           std::span<const uint8_t> plaintext);

// The length of the body that carries `plaintext` bytes (0 to 2^36).
int64_t SealedBodySize(int64_t plaintext);

// Seals a plaintext that comes in pieces, its size known only at its end,
// into the body Stream::Seal writes for the pieces put together, written to
// `out` chunk by chunk: each once the plaintext goes past it, the last one
// by Finish. Only the open chunk is held, and wiped when the sealer goes,
// so `out` only ever sees sealed bytes. The first error of `out` stops the
// sealing; Finish returns it.
class ChunkSealer {
 public:
  ChunkSealer(const Format& format, const models::Key& key, std::span<const uint8_t> header, ByteSink& out);
  ~ChunkSealer();
  ChunkSealer(const ChunkSealer&) = delete;
  ChunkSealer& operator=(const ChunkSealer&) = delete;

  void Write(std::span<const uint8_t> plaintext);
  // Nothing may be written after it.
  [[nodiscard]] Error Finish();

 private:
  void SealOpenChunk(bool last);

  Stream stream_;
  ByteSink& out_;
  models::Bytes chunk_;  // the open chunk's plaintext, then its tag
  uint32_t index_ = 0;   // of the open chunk
  size_t filled_ = 0;    // its plaintext so far
  Error err_;            // the first of `out_`
};

// A ByteSink that appends to bytes in memory; the bytes must outlive it.
class BytesSink final : public ByteSink {
 public:
  explicit BytesSink(models::Bytes& out) : out_(out) {}
  Error Write(std::span<const uint8_t> bytes) override;

 private:
  models::Bytes& out_;
};

// A ByteSource over bytes in memory; the bytes must outlive it.
class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const uint8_t> bytes) : rest_(bytes) {}
  Result<size_t> Read(std::span<uint8_t> out) override;

 private:
  std::span<const uint8_t> rest_;
};

}  // namespace hollvane::adapters::e2e
