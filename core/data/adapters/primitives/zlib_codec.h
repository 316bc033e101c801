// zlib streams (RFC 1950) through zlib: compression at the default level
// without a preset dictionary, of a whole text or of one that comes in
// pieces, and decompression that never makes more than a given amount of
// output, whatever the input claims. The texts are documents that may hold
// keys: every buffer zlib or these functions allocate is wiped before it
// is freed.
//
// Thread safety: the functions are safe from any thread; a ZlibDeflater
// belongs to one caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "core/data/models/bytes.h"

namespace hollvane::adapters::primitives {

models::Bytes ZlibCompress(std::span<const uint8_t> data);

// Compresses a text handed over in pieces, so that the whole text need not
// be held: the stream ZlibCompress makes of the pieces put together. The
// compressed bytes go to `out` as they come, in pieces that are valid
// during the call only.
class ZlibDeflater {
 public:
  using Sink = std::function<void(std::span<const uint8_t>)>;
  explicit ZlibDeflater(Sink out);
  ~ZlibDeflater();
  ZlibDeflater(const ZlibDeflater&) = delete;
  ZlibDeflater& operator=(const ZlibDeflater&) = delete;

  void Write(std::span<const uint8_t> text);
  // Ends the stream; nothing may be written after it.
  void Finish();

  // The most bytes a text of `size` bytes compresses to.
  static size_t Bound(size_t size);

 private:
  void Deflate(int flush);

  struct State;
  std::unique_ptr<State> s_;
  Sink out_;
  models::Bytes buffer_;  // zlib's output, handed on each time it fills
};

enum class InflateStatus {
  kOk,              // one whole zlib stream, its checksum verified, nothing after it
  kTooLarge,        // the output would be longer than the limit (decompression stopped)
  kTrailing,        // bytes follow the end of the stream
  kCorrupt,         // a header, data or checksum error, a preset dictionary, or a cut stream
};

struct Inflated {
  InflateStatus Status = InflateStatus::kCorrupt;
  models::Bytes Output;  // only with kOk; wiped and empty otherwise
};

// Decompresses `data` while the output stays within `max_output` bytes. The
// output buffer grows with the output, so a small bomb costs little memory.
Inflated ZlibDecompress(std::span<const uint8_t> data, size_t max_output);

// Decompression of a stream whose input comes in pieces and whose output is
// taken as it is wanted, never held whole: ZlibDecompress's statuses, found
// as the stream goes. Belongs to one caller.
class ZlibInflater {
 public:
  explicit ZlibInflater(size_t max_output);
  ~ZlibInflater();
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  // Whether the input given so far is used up while the stream goes on.
  bool NeedsInput() const;
  // The next piece of input; it must stay valid until NeedsInput. An empty
  // piece says the input has ended.
  void Give(std::span<const uint8_t> input);
  // Up to `out.size()` bytes of output; 0 once the stream has ended or
  // failed, or when it needs input. After the end, Status says whether it
  // was whole; kTrailing is found by Finish.
  size_t Take(std::span<uint8_t> out);
  // The end of reading: kOk only when the stream ended, whole, within the
  // limit, with nothing given after it (`more_input`: the caller holds
  // more).
  InflateStatus Finish(bool more_input);
  bool Ended() const { return ended_; }
  bool Failed() const { return failed_ != InflateStatus::kOk; }

 private:
  struct State;
  std::unique_ptr<State> s_;
  size_t max_output_;
  size_t made_ = 0;
  bool ended_ = false;
  bool input_ended_ = false;
  InflateStatus failed_ = InflateStatus::kOk;
};

}  // namespace hollvane::adapters::primitives
