// The installer of downloaded updates: replaces the application image that
// APPIMAGE names with a verified release, after the window and the database
// have closed, and can start the image again.
//
// Files beside the image (in its folder), both hidden:
//
//   | name                          | life                                          |
//   |-------------------------------|-----------------------------------------------|
//   | ".<image>.probe-<random>"     | made, closed and removed by Available's probe |
//   | ".<image>.new-<random>"       | the copy during Install; renamed over the     |
//   |                               | image on success, removed on failure          |
//
// The copy is hashed again after it was flushed and before it replaces the
// image, so a release changed on disk after its verification, or a copy
// damaged on the way, never replaces the running program; the folder is
// synced after the rename, so the replacement survives a crash.
//
// Thread safety: any thread; two processes installing into one folder take
// turns on an advisory lock of the folder.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/models/app_update_info.h"
#include "core/lib/error.h"

namespace hollvane::adapters {

class IUpdateInstallerAdapter {
 public:
  virtual ~IUpdateInstallerAdapter() = default;
  // The image path is absolute, not a symbolic link, and its folder takes a
  // new file.
  virtual bool Available() = 0;
  // Replaces the image with `update.Path` when the copy has `update.Size`
  // bytes and `update.SHA256`; with `restart`, starts the new image.
  virtual Error Install(const models::AppUpdateInfo& update, bool restart) = 0;
  // Starts the image at its path again.
  virtual Error Relaunch() = 0;
  // Start-up clean-up; nothing on this platform.
  virtual void Cleanup() = 0;
};

// Starts a program with no arguments, detached.
using StartFunc = std::function<Error(const std::string& program)>;

class LinuxInstallerAdapter final : public IUpdateInstallerAdapter {
 public:
  // `path`: APPIMAGE as read when the container built the adapter (may be
  // empty).
  LinuxInstallerAdapter(std::string path, std::shared_ptr<IFsAdapter> fs, StartFunc start)
      : path_(std::move(path)), fs_(std::move(fs)), start_(std::move(start)) {}

  bool Available() override;
  Error Install(const models::AppUpdateInfo& update, bool restart) override;
  Error Relaunch() override;
  void Cleanup() override {}

 private:
  const std::string path_;
  const std::shared_ptr<IFsAdapter> fs_;
  const StartFunc start_;
};

// Starts `program` without arguments, with the inherited environment and
// working folder, standard input and output on /dev/null, in a session of
// its own; does not wait for it.
Error StartDetached(const std::string& program);

// Copies `from` to `to` (created or truncated), flushes it to disk, closes
// it and then sets `mode`; every failure of copy, flush and close is joined.
Error CopyFileSynced(const std::string& from, const std::string& to, mode_t mode);

}  // namespace hollvane::adapters
