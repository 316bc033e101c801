#include "core/data/adapters/primitives/zlib_codec.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/data/adapters/primitives/fatal.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::adapters::primitives {

namespace {

constexpr size_t kFeed = size_t{1} << 30;  // fits zlib's 32-bit counters
constexpr size_t kDeflatedPiece = size_t{64} << 10;

// Grows `buffer` to `size` bytes. What it holds may be a document with keys
// in it: an allocation it outgrows is wiped before it is freed.
void GrowWiped(models::Bytes& buffer, size_t size) {
  models::ReserveWiped(buffer, size);
  buffer.resize(size);
}

// zlib's own allocations hold the text too (the window keeps its last
// 32 KiB): each is wiped as zlib frees it, its size kept in front of it.
constexpr size_t kBlockHeader = alignof(std::max_align_t);

voidpf WipedAlloc(voidpf, uInt items, uInt size) {
  const size_t n = static_cast<size_t>(items) * size;
  auto* block = static_cast<unsigned char*>(std::malloc(kBlockHeader + n));
  if (block == nullptr) return Z_NULL;
  std::memcpy(block, &n, sizeof n);
  return block + kBlockHeader;
}

void WipedFree(voidpf, voidpf address) {
  unsigned char* block = static_cast<unsigned char*>(address) - kBlockHeader;
  size_t n = 0;
  std::memcpy(&n, block, sizeof n);
  models::WipeBytes(address, n);
  std::free(block);
}

z_stream WipedStream() {
  z_stream z{};
  z.zalloc = WipedAlloc;
  z.zfree = WipedFree;
  return z;
}

// Gives zlib the next piece of the input once it has taken the last.
void Feed(z_stream& z, const uint8_t*& in, size_t& in_left) {
  if (z.avail_in != 0 || in_left == 0) return;
  const size_t n = std::min(in_left, kFeed);
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(n);
  in += n;
  in_left -= n;
}

struct Inflating {
  z_stream z = WipedStream();
  ~Inflating() { inflateEnd(&z); }
};

Inflated Fail(InflateStatus status, models::Bytes& out) {
  models::WipeBuffer(out);
  return {status, {}};
}

}  // namespace

struct ZlibDeflater::State {
  z_stream z = WipedStream();
  size_t used = 0;  // bytes of the buffer not yet handed on
  ~State() { deflateEnd(&z); }
};

ZlibDeflater::ZlibDeflater(Sink out)
    : s_(std::make_unique<State>()), out_(std::move(out)), buffer_(kDeflatedPiece) {
  if (deflateInit(&s_->z, Z_DEFAULT_COMPRESSION) != Z_OK) Fatal("zlib: out of memory");
}

ZlibDeflater::~ZlibDeflater() { models::WipeBuffer(buffer_); }

void ZlibDeflater::Write(std::span<const uint8_t> text) {
  while (!text.empty()) {
    const size_t n = std::min(text.size(), kFeed);
    s_->z.next_in = const_cast<Bytef*>(text.data());
    s_->z.avail_in = static_cast<uInt>(n);
    Deflate(Z_NO_FLUSH);
    text = text.subspan(n);
  }
}

void ZlibDeflater::Finish() { Deflate(Z_FINISH); }

size_t ZlibDeflater::Bound(size_t size) { return compressBound(static_cast<uLong>(size)); }

// Runs zlib until it has taken all of its input, and when finishing until
// it has written the end of the stream, handing on each full buffer.
void ZlibDeflater::Deflate(int flush) {
  z_stream& z = s_->z;
  for (;;) {
    z.next_out = buffer_.data() + s_->used;
    z.avail_out = static_cast<uInt>(buffer_.size() - s_->used);
    const int rc = deflate(&z, flush);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) Fatal("zlib: compression failed");
    s_->used = buffer_.size() - z.avail_out;
    const bool done = flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0;
    if (s_->used == buffer_.size() || (done && flush == Z_FINISH && s_->used != 0)) {
      out_(std::span<const uint8_t>(buffer_).first(s_->used));
      models::WipeBytes(buffer_.data(), s_->used);
      s_->used = 0;
    }
    if (done) return;
  }
}

models::Bytes ZlibCompress(std::span<const uint8_t> data) {
  // Room for a quarter of the input at first (a document's text compresses
  // to about that), grown by half as the output comes. A buffer of the worst
  // case would hold three times the result, beside the text and the sealed
  // copy, all at once: for a library's manifest, tens of megabytes.
  models::Bytes out;
  out.reserve(std::max<size_t>(data.size() / 4, 1024));
  ZlibDeflater deflater([&](std::span<const uint8_t> piece) {
    if (out.size() + piece.size() > out.capacity())
      models::ReserveWiped(out, std::max(out.size() + piece.size(), out.capacity() + out.capacity() / 2));
    out.insert(out.end(), piece.begin(), piece.end());
  });
  deflater.Write(data);
  deflater.Finish();
  return out;
}

Inflated ZlibDecompress(std::span<const uint8_t> data, size_t max_output) {
  Inflating s;
  if (inflateInit(&s.z) != Z_OK) Fatal("zlib: out of memory");
  const uint8_t* in = data.data();
  size_t in_left = data.size();
  // One byte of room beyond the limit tells "exactly the limit" from "more".
  const size_t cap = max_output < SIZE_MAX ? max_output + 1 : max_output;
  models::Bytes out;
  size_t used = 0;
  for (;;) {
    Feed(s.z, in, in_left);
    if (used == out.size()) {
      if (used == cap) return Fail(InflateStatus::kTooLarge, out);
      GrowWiped(out, used + std::min({cap - used, std::max<size_t>(used, 64 * 1024), kFeed}));
    }
    s.z.next_out = out.data() + used;
    s.z.avail_out = static_cast<uInt>(out.size() - used);
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    used = out.size() - s.z.avail_out;
    if (rc == Z_STREAM_END) break;
    // A preset dictionary is refused like damage: documents never use one.
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
      return Fail(InflateStatus::kCorrupt, out);
    }
    // No progress with all input given and room left: the stream was cut.
    if (rc == Z_BUF_ERROR && s.z.avail_in == 0 && in_left == 0 && used < out.size()) {
      return Fail(InflateStatus::kCorrupt, out);
    }
  }
  out.resize(used);
  if (used > max_output) return Fail(InflateStatus::kTooLarge, out);
  if (s.z.avail_in != 0 || in_left != 0) return Fail(InflateStatus::kTrailing, out);
  return {InflateStatus::kOk, std::move(out)};
}

struct ZlibInflater::State {
  State() : z(WipedStream()) {}
  ~State() { inflateEnd(&z); }
  z_stream z;
  const uint8_t* next = nullptr;  // what is left of the piece given
  size_t left = 0;
};

ZlibInflater::ZlibInflater(size_t max_output) : s_(std::make_unique<State>()), max_output_(max_output) {
  if (inflateInit(&s_->z) != Z_OK) Fatal("zlib: out of memory");
}

ZlibInflater::~ZlibInflater() = default;

bool ZlibInflater::NeedsInput() const {
  return !ended_ && !Failed() && !input_ended_ && s_->z.avail_in == 0 && s_->left == 0;
}

void ZlibInflater::Give(std::span<const uint8_t> input) {
  if (input.empty()) input_ended_ = true;
  s_->next = input.data();
  s_->left = input.size();
}

size_t ZlibInflater::Take(std::span<uint8_t> out) {
  z_stream& z = s_->z;
  size_t made = 0;
  while (!ended_ && !Failed() && made < out.size()) {
    Feed(z, s_->next, s_->left);
    if (z.avail_in == 0 && !input_ended_) break;  // wants input
    const size_t room = std::min(out.size() - made, kFeed);
    z.next_out = out.data() + made;
    z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t got = room - z.avail_out;
    made += got;
    made_ += got;
    if (made_ > max_output_) {
      failed_ = InflateStatus::kTooLarge;
    } else if (rc == Z_STREAM_END) {
      ended_ = true;
    } else if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR ||
               (rc == Z_BUF_ERROR && input_ended_ && z.avail_in == 0)) {
      // A preset dictionary is refused like damage; no progress with the
      // input ended is a cut stream.
      failed_ = InflateStatus::kCorrupt;
    }
  }
  if (Failed()) {
    models::WipeBytes(out.data(), made);
    return 0;
  }
  return made;
}

InflateStatus ZlibInflater::Finish(bool more_input) {
  if (Failed()) return failed_;
  if (!ended_) return InflateStatus::kCorrupt;
  if (s_->z.avail_in != 0 || s_->left != 0 || more_input) return InflateStatus::kTrailing;
  return InflateStatus::kOk;
}

}  // namespace hollvane::adapters::primitives
