// The files of a library database that this process makes for a first run:
// the database itself, made private and only where nothing was (O_EXCL),
// and the companions the engine adds beside it, as far as they were absent
// then. A first run that cannot set the database up (a full disk) takes
// them away again: an empty or half-made file would stand in for the
// library on the next start, and a half-migrated one would refuse every
// start after it, even once there is room.
//
// Only what this process made is ever taken away: the file is known by its
// device and inode, so that a second copy of the program started at the
// same moment never removes the first one's library, nor the first the
// second's. The files made are remembered for the life of the process.
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/lib/error.h"
#include "core/lib/result.h"

namespace hollvane::adapters {

class NewDatabaseFiles {
 public:
  // Makes the empty database file at `path` (mode 0600) when nothing at
  // all is there, and remembers it; otherwise the error of the creation,
  // ErrMadeElsewhere when a file was there (another process made it first).
  static Result<NewDatabaseFiles> Create(const std::string& path);
  static const Error ErrMadeElsewhere;
  // The files this process made at `path`, while the file there is still
  // the one it made; none otherwise.
  static std::optional<NewDatabaseFiles> MadeHere(const std::string& path);

  // Removes the database and the companions that were absent when it was
  // made, when the file at the path is still the one this process made;
  // those that were there before stay. Forgets the files.
  void Remove() const;

 private:
  NewDatabaseFiles(std::string path, dev_t dev, ino_t ino) : path_(std::move(path)), dev_(dev), ino_(ino) {}
  bool StillThere() const;

  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::vector<std::string> companions_;
};

}  // namespace hollvane::adapters
