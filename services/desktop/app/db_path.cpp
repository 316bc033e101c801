#include "services/desktop/app/db_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/data/consts/quote.h"

namespace hollvane::app {
namespace {

Error ErrnoError(std::string_view what, std::string_view path, int err) {
  return errors::New(std::string(what) + " " + std::string(path) + ": " + std::strerror(err));
}

Result<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return ErrnoError("canonical path", path, errno);
  return std::string(buf);
}

std::string Absolute(std::string_view path) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return std::string(path);  // realpath reports it below
  return std::string(cwd) + "/" + std::string(path);
}

}  // namespace

Result<std::string> DefaultDBPath() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return errors::New("$HOME is not defined");
  return std::string(home) + "/.hollvane/hollvane.db";
}

Error CreateDBFolder(std::string_view db_path) {
  std::string path(db_path);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return Error();  // the current folder or "/"
  std::string dir = path.substr(0, slash);
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return ErrnoError("mkdir", part, errno);
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return ErrnoError("mkdir", dir, errno);
  if (!S_ISDIR(st.st_mode)) return ErrnoError("mkdir", dir, ENOTDIR);
  return Error();
}

Result<std::string> CanonicalDBPath(std::string_view path) {
  if (path == ":memory:") return std::string(path);
  std::string abs = Absolute(path);
  size_t slash = abs.rfind('/');
  std::string name = abs.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    return errors::New("database path " + consts::Quote(path) + " names no file");
  }
  struct stat st;
  if (lstat(abs.c_str(), &st) == 0) {
    // The file exists (or is a link): take it with every link resolved.
    Result<std::string> real = RealPath(abs);
    if (!real.ok() && S_ISLNK(st.st_mode)) {
      return errors::New("database path " + consts::Quote(path) + " is a symbolic link to nothing");
    }
    return real;
  }
  if (errno != ENOENT) return ErrnoError("canonical path", abs, errno);
  // Not there yet: the first run creates it inside its (existing) folder.
  Result<std::string> dir = RealPath(slash == 0 ? "/" : abs.substr(0, slash));
  if (!dir.ok()) return dir.error();
  const std::string& folder = dir.value();
  return folder.size() == 1 ? "/" + name : folder + "/" + name;
}

namespace {

// The folder part of `path`, "." for a bare name.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool Writable(const std::string& path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }
bool Readable(const std::string& path) { return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0; }

// Too little room left for the engine to set up a database (its first page,
// its write-ahead log and shared memory): the open failed for want of space.
// The engine's own text ("database or disk is full") is in the log.
bool DiskFull(const std::string& folder) {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) return false;
  constexpr unsigned long long kRoomNeeded = 1 << 20;
  return static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize < kRoomNeeded;
}

// A non-empty file that does not begin with SQLite's header. Read only after
// the adapter has given up the file, so no lock of this process is on it.
bool ForeignBytes(const std::string& path, off_t size) {
  static constexpr char kHeader[] = "SQLite format 3";  // with its NUL: 16 bytes
  if (size == 0) return false;  // SQLite takes an empty file for an empty database
  if (size < static_cast<off_t>(sizeof(kHeader))) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  char head[sizeof(kHeader)] = {};
  const ssize_t n = ::read(fd, head, sizeof(head));
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof(head)) && std::memcmp(head, kHeader, sizeof(kHeader)) != 0;
}

}  // namespace

std::string NoDatabaseReason(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return "";
    struct stat folder;
    if (::stat(FolderOf(path).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return "missing";
    if (!Writable(FolderOf(path))) return "read-only";
    return DiskFull(FolderOf(path)) ? "the disk is full" : "missing";
  }
  if (!S_ISREG(st.st_mode)) return "not a database";
  // Before its bytes are looked at, which this process cannot then do.
  if (!Readable(path)) return "unreadable";
  if (ForeignBytes(path, st.st_size)) return "not a database";
  // SQLite writes the file and keeps its -wal and -shm beside it.
  if (!Writable(path) || !Writable(FolderOf(path))) return "read-only";
  return DiskFull(FolderOf(path)) ? "the disk is full" : "";
}

namespace {

// Drops the group's and others' bits of `path` when it is an entry of the
// wanted kind, reached without following a link. The database is open in
// SQLite by then, and closing any ordinary descriptor of it would drop every
// POSIX lock this process holds on it (SQLite's own, which keep other
// clients off a write in progress): the entry is held by an O_PATH
// descriptor, whose close drops none, and changed through its /proc name.
std::optional<Tightened> TightenOne(const std::string& path, bool folder) {
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<Tightened> out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))) {
    const unsigned from = st.st_mode & 07777;
    const unsigned to = from & ~077u;
    const std::string held = "/proc/self/fd/" + std::to_string(fd);
    if (to != from && ::chmod(held.c_str(), to) == 0) out = Tightened{path, from, to};
  }
  ::close(fd);
  return out;
}

// Drops the group's and others' bits of the folder held by `fd`.
std::optional<Tightened> TightenFolderFd(int fd, const std::string& path, bool& was_open) {
  struct stat st;
  was_open = false;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  const unsigned from = st.st_mode & 07777;
  const unsigned to = from & ~077u;
  if (to == from) return std::nullopt;
  was_open = true;
  if (::fchmod(fd, to) != 0) return std::nullopt;
  return Tightened{path, from, to};
}

// The names in the folder held by `fd` (which stays open), without "." and "..".
std::vector<std::string> Names(int fd) {
  std::vector<std::string> names;
  const int listed = ::dup(fd);
  if (listed < 0) return names;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return names;
  }
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Narrows each regular file among `names` in the folder held by `dir`,
// through an O_PATH descriptor so that a link is never followed; returns
// how many changed.
int TightenFilesIn(int dir, const std::vector<std::string>& names) {
  int changed = 0;
  for (const std::string& name : names) {
    const int fd = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
      const std::string held = "/proc/self/fd/" + std::to_string(fd);
      if (::chmod(held.c_str(), st.st_mode & 07700) == 0) ++changed;
    }
    ::close(fd);
  }
  return changed;
}

}  // namespace

TightenedTree TightenTree(const std::string& folder) {
  TightenedTree out;
  const int top = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) return out;
  bool top_open = false;
  if (std::optional<Tightened> t = TightenFolderFd(top, folder, top_open)) out.Folders.push_back(*t);
  if (!top_open) {
    ::close(top);
    return out;
  }
  const std::vector<std::string> names = Names(top);
  out.Files += TightenFilesIn(top, names);
  for (const std::string& name : names) {
    const int sub = ::openat(top, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;  // a file, a link, or out of reach
    bool sub_open = false;
    if (std::optional<Tightened> t = TightenFolderFd(sub, folder + "/" + name, sub_open)) out.Folders.push_back(*t);
    out.Files += TightenFilesIn(sub, Names(sub));
    ::close(sub);
  }
  ::close(top);
  return out;
}

std::vector<Tightened> TightenPrivate(const std::vector<std::string>& folders, const std::string& db_path,
                                      const std::vector<std::string>& files) {
  std::vector<Tightened> out;
  for (const std::string& folder : folders) {
    if (std::optional<Tightened> t = TightenOne(folder, true)) out.push_back(*t);
  }
  for (const std::string& file : files) {
    if (std::optional<Tightened> t = TightenOne(file, false)) out.push_back(*t);
  }
  if (db_path.empty() || db_path == ":memory:") return out;
  for (const char* suffix : {"", "-wal", "-shm", ".library-lock"}) {
    if (std::optional<Tightened> t = TightenOne(db_path + suffix, false)) out.push_back(*t);
  }
  return out;
}

}  // namespace hollvane::app
