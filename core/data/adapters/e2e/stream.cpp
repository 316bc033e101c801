/*
 * Cuts plaintext into separately authenticated chunks and puts it back together, either between a
 * source and a sink or in memory. Every path ends in SealChunk or OpenChunk, which take the nonce
 * from the chunk's index and a last flag, so the callers must count chunks from 0 and know which
 * one ends the stream. The opening paths learn that by looking for bytes past the current chunk,
 * while ChunkSealer holds a full chunk back until more plaintext or Finish arrives.
 */
#include "core/data/adapters/e2e/stream.h"

#include <algorithm>

#include "core/data/adapters/e2e/container_format.h"
#include "core/data/adapters/primitives/fatal.h"

namespace hollvane::adapters::e2e {

const Error ErrUnexpectedEnd = errors::New("unexpected end of input");
const Error ErrTooMuchPlaintext = errors::New("e2e: more plaintext than one stream key may carry");

namespace {

// Rounds up, so 65536 bytes make 1 chunk and 65537 make 2. Zero is a case of its own because
// rounding would give no chunk, and so no tag.
uint64_t ChunkCount(int64_t size) {
  return size == 0 ? 1 : (static_cast<uint64_t>(size) + kChunkSize - 1) / kChunkSize;
}

}  // namespace

Stream::Stream(const Format& format, const models::Key& key, std::span<const uint8_t> header)
    : gcm_(key.bytes()), aad_(format.Aad(header)) {
  const auto prefix = header.last(kStreamNoncePrefixSize);
  std::copy(prefix.begin(), prefix.end(), nonce_prefix_.begin());
}

std::array<uint8_t, kNonceSize> Stream::Nonce(uint32_t index, bool last) const {
  std::array<uint8_t, kNonceSize> nonce{};
  std::copy(nonce_prefix_.begin(), nonce_prefix_.end(), nonce.begin());
  // Big-endian in bytes 7 to 10: index 258 gives 0, 0, 1, 2. Within one stream two chunks get
  // different nonces as long as no index is sealed twice.
  for (int i = 0; i < 4; ++i) nonce[7 + i] = static_cast<uint8_t>(index >> (8 * (3 - i)));
  nonce[11] = last ? 1 : 0;
  return nonce;
}

Error Stream::Seal(int64_t size, ByteSink& writer, ByteSource& reader) {
  // The upper bound also keeps the chunk count within 2^20, so casting i to uint32_t below loses
  // nothing.
  if (size < 0 || size > kMaxStreamPlaintext) return ErrTooMuchPlaintext;
  const uint64_t chunks = ChunkCount(size);
  models::Bytes buffer(kSealedChunkSize);
  const std::span<uint8_t> buf(buffer);
  Error err;
  for (uint64_t i = 0; i < chunks && !err; ++i) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkSize, static_cast<uint64_t>(size) - kChunkSize * i));
    Result<size_t> got = ReadFull(reader, buf.first(want));
    if (!got.ok() || *got < want) {
      err = errors::Wrap(got.ok() ? ErrUnexpectedEnd : got.error(),
                         "e2e: plaintext shorter than " + std::to_string(size) + " bytes");
      break;
    }
    SealChunk(static_cast<uint32_t>(i), i + 1 == chunks, buf.first(want + kTagSize));
    err = writer.Write(buf.first(want + kTagSize));
  }
  if (!err) {
    // A read error here only means there is nothing more to read.
    uint8_t one = 0;
    Result<size_t> extra = reader.Read(std::span<uint8_t>(&one, 1));
    if (extra.ok() && *extra > 0) err = errors::New("e2e: plaintext longer than " + std::to_string(size) + " bytes");
  }
  models::WipeBuffer(buffer);
  return err;
}

void Stream::SealChunk(uint32_t index, bool last, std::span<uint8_t> chunk) {
  // The plaintext is the front of chunk, so sealing overwrites it with ciphertext. chunk must hold
  // at least kTagSize bytes, or the subtraction wraps.
  const std::span<uint8_t> plain = chunk.first(chunk.size() - kTagSize);
  gcm_.Seal(Nonce(index, last), aad_, plain, chunk);
}

bool Stream::OpenChunk(uint32_t index, bool last, std::span<const uint8_t> sealed, std::span<uint8_t> plain) {
  return gcm_.Open(Nonce(index, last), aad_, sealed, plain);
}

ChunkOpener::ChunkOpener(const Format& format, const models::Key& key, std::span<const uint8_t> header,
                         std::span<const uint8_t> body, std::string_view container)
    : stream_(format, key, header), body_(body), container_(container), plain_(kChunkSize) {}

ChunkOpener::~ChunkOpener() { models::WipeBuffer(plain_); }

Result<std::span<const uint8_t>> ChunkOpener::Next() {
  if (done_) return std::span<const uint8_t>();
  const uint64_t at = index_ * kSealedChunkSize;
  const size_t rest = at < body_.size() ? body_.size() - static_cast<size_t>(at) : 0;
  const bool last = rest <= kSealedChunkSize;
  const size_t sealed = std::min(rest, kSealedChunkSize);
  // Sealing leaves no empty chunk after a full one, so a bare tag is accepted only at index 0. An
  // empty body fails here too, with sealed at 0.
  if (index_ >= kMaxChunks || sealed < kTagSize || (sealed == kTagSize && index_ != 0)) {
    done_ = true;
    return FormatErr(container_, "chunk");
  }
  const std::span<uint8_t> plain = std::span<uint8_t>(plain_).first(sealed - kTagSize);
  if (!stream_.OpenChunk(static_cast<uint32_t>(index_), last, body_.subspan(static_cast<size_t>(at), sealed),
                         plain)) {
    done_ = true;
    models::WipeBytes(plain.data(), plain.size());
    return AuthErr(container_);
  }
  ++index_;
  // Set before the last plaintext is handed out, so Done is already true when the caller receives
  // it.
  done_ = last;
  return std::span<const uint8_t>(plain);
}

Error Stream::Open(const ChunkFunc& chunk, std::string_view container, ByteSource& reader) {
  // One byte more than a sealed chunk: a read that fills the buffer shows that another chunk
  // follows, and a shorter one marks the current chunk as last. A body of exactly 65552 bytes is
  // therefore a single last chunk.
  models::Bytes buffer(kSealedChunkSize + 1);
  const std::span<uint8_t> buf(buffer);
  Result<size_t> got = ReadFull(reader, buf);
  size_t count = got.ok() ? *got : 0;
  Error err;
  for (uint64_t i = 0;; ++i) {
    if (!got.ok()) {
      err = errors::Wrap(got.error(), "e2e: " + std::string(container) + ": read");
      break;
    }
    const bool last = count < buf.size();
    const size_t sealed = std::min(count, kSealedChunkSize);
    if (i >= kMaxChunks || sealed < kTagSize || (sealed == kTagSize && i != 0)) {
      err = FormatErr(container, "chunk");
      break;
    }
    const std::span<uint8_t> plain = buf.first(sealed - kTagSize);
    if (!OpenChunk(static_cast<uint32_t>(i), last, buf.first(sealed), plain)) {
      err = AuthErr(container);
      break;
    }
    if ((err = chunk(plain))) break;
    if (last) break;
    // The extra byte starts the next chunk. It moves to the front only after the callback returns,
    // because plain shares that memory. For a 65569-byte body the second read gets 16 bytes, count
    // becomes 17, and the last chunk carries 1 byte of plaintext.
    buf[0] = buf[kSealedChunkSize];
    got = ReadFull(reader, buf.subspan(1));
    count = got.ok() ? 1 + *got : 0;
  }
  models::WipeBuffer(buffer);
  return err;
}

Result<models::SecretBytes> OpenInMemory(const Format& format, std::string_view container, const models::Key& key,
                                         std::span<const uint8_t> header, std::span<const uint8_t> body) {
  models::Bytes plain;
  // The body exceeds its plaintext by one tag per chunk, so this capacity is enough for every
  // append below.
  plain.reserve(body.size());
  SpanSource source(body);
  Stream stream(format, key, header);
  const Error err = stream.Open(
      [&](std::span<const uint8_t> chunk) {
        plain.insert(plain.end(), chunk.begin(), chunk.end());
        return Error();
      },
      container, source);
  if (err) {
    models::WipeBuffer(plain);
    return err;
  }
  return models::SecretBytes(std::move(plain));
}

models::Bytes SealInMemory(const Format& format, const models::Key& key, std::span<const uint8_t> header,
                           std::span<const uint8_t> plaintext) {
  models::Bytes out;
  out.reserve(header.size() + static_cast<size_t>(SealedBodySize(static_cast<int64_t>(plaintext.size()))));
  out.assign(header.begin(), header.end());
  BytesSink sink(out);
  ChunkSealer sealer(format, key, header, sink);
  sealer.Write(plaintext);
  // Memory cannot fail to take the bytes; an error here is a broken
  // invariant.
  if (Error err = sealer.Finish()) primitives::Fatal("e2e: sealing in memory failed: " + err.Message());
  return out;
}

// 65537 bytes take 2 chunks, so the body is 65537 + 2 * 16 = 65569 bytes; 0 bytes still take 16.
int64_t SealedBodySize(int64_t plaintext) {
  return plaintext + static_cast<int64_t>(kTagSize * ChunkCount(plaintext));
}

ChunkSealer::ChunkSealer(const Format& format, const models::Key& key, std::span<const uint8_t> header,
                         ByteSink& out)
    : stream_(format, key, header), out_(out), chunk_(kSealedChunkSize) {}

ChunkSealer::~ChunkSealer() { models::WipeBuffer(chunk_); }

void ChunkSealer::Write(std::span<const uint8_t> plaintext) {
  while (!plaintext.empty() && !err_) {
    // A full chunk is sealed only when another byte is waiting, since only then is it known not to
    // be the last. After exactly 65536 bytes out_ has received nothing; one more byte sends the
    // first chunk.
    if (filled_ == kChunkSize) SealOpenChunk(false);
    const size_t n = std::min(plaintext.size(), kChunkSize - filled_);
    std::copy_n(plaintext.begin(), n, chunk_.begin() + static_cast<std::ptrdiff_t>(filled_));
    filled_ += n;
    plaintext = plaintext.subspan(n);
  }
}

Error ChunkSealer::Finish() {
  // The open chunk is empty here only if no plaintext came, which yields the single empty chunk of
  // an empty stream.
  if (!err_) SealOpenChunk(true);
  return err_;
}

void ChunkSealer::SealOpenChunk(bool last) {
  // More chunks than a stream may have would be more plaintext than one
  // key may seal; no document comes near it.
  if (index_ >= kMaxChunks) {
    err_ = ErrTooMuchPlaintext;
    return;
  }
  const std::span<uint8_t> sealed = std::span<uint8_t>(chunk_).first(filled_ + kTagSize);
  stream_.SealChunk(index_, last, sealed);
  err_ = out_.Write(sealed);
  ++index_;
  filled_ = 0;
}

Error BytesSink::Write(std::span<const uint8_t> bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return Error();
}

Result<size_t> SpanSource::Read(std::span<uint8_t> out) {
  const size_t n = std::min(out.size(), rest_.size());
  std::copy_n(rest_.begin(), n, out.begin());
  rest_ = rest_.subspan(n);
  return n;
}

}  // namespace hollvane::adapters::e2e
