// The files of a library database that a first run is about to make: the
// database itself and the companions the engine adds beside it, as far as
// they are absent before the run. A first run that cannot set the database
// up (a full disk) takes them away again: an empty or half-made file would
// stand in for the library on the next start, and a half-migrated one would
// refuse every start after it, even once there is room.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hollvane::adapters {

class NewDatabaseFiles {
 public:
  // None when the database file is there already (or cannot be looked at):
  // then nothing is ever removed.
  static std::optional<NewDatabaseFiles> IfAbsent(const std::string& path);

  // Removes the database and the companions that were absent; those that
  // were there before stay.
  void Remove() const;

 private:
  explicit NewDatabaseFiles(std::string path) : path_(std::move(path)) {}
  std::string path_;
  std::vector<std::string> companions_;
};

}  // namespace hollvane::adapters
