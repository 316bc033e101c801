// A payload copied once to a temporary file so that several providers can
// each read it from the start, in parallel.
//
// The file is "hollvane-backup-XXXXXX" in the system temporary directory,
// readable and writable by the owner only, and is removed when the spool is
// destroyed. Every Open gives a reader of its own position.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/data/adapters/byte_stream.h"
#include "core/data/adapters/storage/storage_http.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::adapters {

class PayloadSpool {
 public:
  // Copies the whole of `input`; on failure nothing is left behind.
  static Result<std::unique_ptr<PayloadSpool>> Create(const Context& ctx, ByteSource& input);
  ~PayloadSpool();
  PayloadSpool(const PayloadSpool&) = delete;
  PayloadSpool& operator=(const PayloadSpool&) = delete;

  // The bytes copied, which every reader is given as the payload's size.
  int64_t Size() const { return size_; }
  const std::string& Path() const { return path_; }
  // A new read-only handle at the start of the file.
  Result<std::unique_ptr<ByteSource>> Open() const;

 private:
  PayloadSpool(std::string path, int64_t size) : path_(std::move(path)), size_(size) {}
  const std::string path_;
  const int64_t size_;
};

// A payload that several providers read while it is still being copied, so
// that their uploads run side by side from the first byte. The copy goes to
// a temporary file made as PayloadSpool's is, never to memory; each reader
// has its own position and waits for bytes not yet copied. Readers may
// rewind (a provider retrying a request) and get the same bytes again.
//
// Thread safety: Fill runs on one task; Open, the readers (one task each)
// and Abandon may run on any. The payload outlives its readers.
class SharedPayload {
 public:
  // `size` is the number of bytes the input must give: readers are told it
  // before the copy ends.
  static Result<std::unique_ptr<SharedPayload>> Create(int64_t size);
  ~SharedPayload();
  SharedPayload(const SharedPayload&) = delete;
  SharedPayload& operator=(const SharedPayload&) = delete;

  int64_t Size() const { return size_; }
  // Copies all of `input`. An input that fails, or gives other than Size()
  // bytes, fails the copy and with it every reader still reading; the error
  // is returned.
  Error Fill(const Context& ctx, ByteSource& input);
  // Ends the copy at its next piece and fails the readers' waits with `why`.
  void Abandon(Error why);
  Result<std::unique_ptr<RewindableByteSource>> Open();

 private:
  class Reader;
  SharedPayload(int fd, int64_t size) : fd_(fd), size_(size) {}
  void Finish(Error err);

  const int fd_;  // written by Fill only; its file has no name
  const int64_t size_;
  std::mutex mu_;
  std::condition_variable grown_;
  int64_t copied_ = 0;  // guarded by mu_
  bool ended_ = false;  // guarded by mu_
  Error failed_;        // guarded by mu_
};

// A reader over an open file descriptor, which it closes.
class FdByteSource final : public RewindableByteSource {
 public:
  explicit FdByteSource(int fd) : fd_(fd) {}
  ~FdByteSource() override;
  Result<size_t> Read(std::span<uint8_t> out) override;
  Error Rewind() override;

 private:
  int fd_;
};

}  // namespace hollvane::adapters
