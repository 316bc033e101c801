// The file operations that put a decrypted file in place atomically: write
// a hidden temporary file beside the destination, flush it, give it the
// destination's mode, and rename it over the destination.
//
// The temporary file is created exclusively and readable by its owner only
// (0600) while plaintext is being written into it. The file the user gets
// back has the mode a file at the destination should have: that of the file
// it replaces, or for a new file 0666 less the process's umask.
//
// Thread safety: NewOsAtomicFS's operations may be called from any thread; a
// TempFile belongs to one caller.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "core/data/adapters/byte_stream.h"
#include "core/lib/result.h"

namespace hollvane::adapters::e2e {

class ITempFile : public ByteSink {
 public:
  virtual const std::string& Name() const = 0;  // the full path
  virtual Error Sync() = 0;
  virtual Error SetMode(mode_t mode) = 0;
  // Closes the file; later calls do nothing and return no error.
  virtual Error Close() = 0;
};

class IAtomicFS {
 public:
  virtual ~IAtomicFS() = default;
  // A new file in `folder` named after `pattern` with its "*" replaced by a
  // random string; never an existing file.
  virtual Result<std::unique_ptr<ITempFile>> CreateTemp(const std::string& folder, const std::string& pattern) = 0;
  virtual Error Remove(const std::string& path) = 0;
  virtual Error Rename(const std::string& from, const std::string& to) = 0;
  // The permission bits the file at `path` should get: those of the regular
  // file there now, else 0666 less the umask.
  virtual mode_t DestinationMode(const std::string& path) = 0;
};

std::shared_ptr<IAtomicFS> NewOsAtomicFS();

}  // namespace hollvane::adapters::e2e
