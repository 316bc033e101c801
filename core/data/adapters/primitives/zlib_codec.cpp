#include "core/data/adapters/primitives/zlib_codec.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "core/data/adapters/primitives/fatal.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::adapters::primitives {

namespace {

constexpr size_t kFeed = size_t{1} << 30;  // fits zlib's 32-bit counters

// Grows `buffer` to `size` bytes. What it holds may be a document with keys
// in it: an allocation it outgrows is wiped before it is freed.
void GrowWiped(models::Bytes& buffer, size_t size) {
  if (size <= buffer.capacity()) {
    buffer.resize(size);
    return;
  }
  models::Bytes bigger;
  bigger.reserve(size);
  bigger.assign(buffer.begin(), buffer.end());
  bigger.resize(size);
  models::WipeBuffer(buffer);
  buffer.swap(bigger);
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

struct Deflating {
  z_stream z{};
  ~Deflating() { deflateEnd(&z); }
};

struct Inflating {
  z_stream z{};
  ~Inflating() { inflateEnd(&z); }
};

Inflated Fail(InflateStatus status, models::Bytes& out) {
  models::WipeBuffer(out);
  return {status, {}};
}

}  // namespace

models::Bytes ZlibCompress(std::span<const uint8_t> data) {
  Deflating s;
  if (deflateInit(&s.z, Z_DEFAULT_COMPRESSION) != Z_OK) Fatal("zlib: out of memory");
  // Room for a quarter of the input at first (a document's text compresses
  // to about that), grown by half as the output comes. A buffer of the worst
  // case would hold three times the result, beside the text and the sealed
  // copy, all at once: for a library's manifest, tens of megabytes.
  models::Bytes out;
  GrowWiped(out, std::max<size_t>(data.size() / 4, 1024));
  const uint8_t* in = data.data();
  size_t in_left = data.size(), used = 0;
  for (;;) {
    Feed(s.z, in, in_left);
    if (used == out.size()) GrowWiped(out, used + std::min(std::max<size_t>(used / 2, 64 * 1024), kFeed));
    s.z.next_out = out.data() + used;
    s.z.avail_out = static_cast<uInt>(std::min(out.size() - used, kFeed));
    const int rc = deflate(&s.z, in_left == 0 ? Z_FINISH : Z_NO_FLUSH);
    used = static_cast<size_t>(s.z.next_out - out.data());
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) Fatal("zlib: compression failed");
  }
  out.resize(used);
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

}  // namespace hollvane::adapters::primitives
