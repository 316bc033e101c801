// UpdateDownloadAdapter: the file and network work of the update download.
//
// Download makes the file at a path hold exactly `size` bytes of a release
// file, resuming a partial file with a range request ("Range: bytes=<n>-"):
// a 206 is appended only when its "Content-Range" starts at exactly n, a 200
// rewrites the file from the start, anything else fails with "update
// download: HTTP <status>". At most size - n + 1 bytes are read, so a body
// that is too long is noticed without reading it all; the file is then
// deleted (consts::ErrUpdateOverSize). No data for the idle time-out (60 s)
// ends the download with "update download: " wrapping
// consts::ErrUpdateStalled; the partial file stays for the next attempt.
// Folders are made with mode 0755, the partial file with 0644; the file is
// streamed to disk and never held in memory.
//
// Thread safety: the adapter holds no changing state; any thread. Calls on
// the same path must not overlap (the download use case serialises them).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/http/http_client.h"
#include "core/lib/context.h"
#include "core/lib/error.h"

namespace hollvane::adapters {

class IUpdateDownloadAdapter {
 public:
  virtual ~IUpdateDownloadAdapter() = default;
  virtual Error Download(const Context& ctx, const std::string& url, const std::string& path, int64_t size) = 0;
  // A regular file of exactly `size` bytes whose SHA-256 is `sha256` (hex,
  // either case). Any failure gives false.
  virtual bool Matches(const std::string& path, int64_t size, const std::string& sha256) = 0;
  // Renames, replacing an existing file.
  virtual Error Rename(const std::string& from, const std::string& to) = 0;
  // Removes a file or a whole folder tree; a missing path is no error.
  virtual Error Remove(const std::string& path) = 0;
  // Removes every entry of `folder` not named in `keep`; a missing folder is
  // no error; removal errors are joined.
  virtual Error Prune(const std::string& folder, const std::vector<std::string>& keep) = 0;
};

class UpdateDownloadAdapter final : public IUpdateDownloadAdapter {
 public:
  // `client`: no overall limit, 30 s to the response header
  // (http_settings::UpdateDownload). `idle`: 0 or less means 60 s.
  UpdateDownloadAdapter(std::shared_ptr<IHttpClient> client, std::shared_ptr<IFsAdapter> fs,
                        std::chrono::milliseconds idle)
      : client_(std::move(client)),
        fs_(std::move(fs)),
        idle_(idle.count() > 0 ? idle : std::chrono::milliseconds(60'000)) {}

  Error Download(const Context& ctx, const std::string& url, const std::string& path, int64_t size) override;
  bool Matches(const std::string& path, int64_t size, const std::string& sha256) override;
  Error Rename(const std::string& from, const std::string& to) override;
  Error Remove(const std::string& path) override;
  Error Prune(const std::string& folder, const std::vector<std::string>& keep) override;

 private:
  const std::shared_ptr<IHttpClient> client_;
  const std::shared_ptr<IFsAdapter> fs_;
  const std::chrono::milliseconds idle_;
};

// With the update download's client settings and a 60 s idle time-out.
std::shared_ptr<UpdateDownloadAdapter> NewUpdateDownloadAdapter(std::shared_ptr<IFsAdapter> fs);

}  // namespace hollvane::adapters
