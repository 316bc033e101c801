// A payload copied once to a temporary file so that several providers can
// each read it from the start, in parallel.
//
// The file is "hollvane-backup-XXXXXX" in the system temporary directory,
// readable and writable by the owner only, and is removed when the spool is
// destroyed. Every Open gives a reader of its own position.
#pragma once

#include <cstdint>
#include <memory>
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
