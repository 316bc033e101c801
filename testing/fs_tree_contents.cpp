/*
 * Walks a tree and records one map entry per path found, keyed relative to the root, so two
 * snapshots can be compared with ==.
 */
#include "testing/fs_tree_contents.h"

#include <filesystem>

#include "testing/temp_dir.h"

namespace hollvane::testing {

std::map<std::string, std::string> TreeContents(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  // A root that cannot be opened sets ec, so the loop body never runs.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).string();
    // symlink_status looks at the link itself, so a link to a folder is not taken for a folder.
    const fs::file_status st = it->symlink_status(ec);
    if (fs::is_symlink(st)) {
      out[rel] = "-> " + fs::read_symlink(it->path(), ec).string();
    } else if (fs::is_directory(st)) {
      out[rel] = "<dir>";
    } else if (fs::is_regular_file(st)) {
      out[rel] = ReadFile(it->path());
    } else {
      out[rel] = "<other>";
    }
  }
  return out;
}

}  // namespace hollvane::testing
