/*
 * Puts files, folders and links on disk for tests and reads back names and modes. A file that
 * cannot be opened or a link that cannot be made throws, while the two readers report failure by
 * value.
 */
#include "testing/fs_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace hollvane::testing {

void MakeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << content;
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

void MakeSymlink(const std::string& target, const std::string& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("cannot link " + link);
}

std::vector<std::string> ListNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // The order readdir returns is unspecified, so tests could not compare the list without this
  // sort.
  std::sort(names.begin(), names.end());
  return names;
}

int ModeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  // Drops the file type but keeps setuid, setgid and sticky: st_mode 0100644 gives 0644.
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace hollvane::testing
