// The two tree walks of the album scan: IterFiles (depth first, files) and
// IterDirs (breadth first, folders).
//
// Both open every folder through the descriptor of the folder above it (or
// of the root) without following links, so a folder swapped for a symbolic
// link during the walk is left out instead of leading out of the tree. Both
// leave out names that a library path cannot carry faithfully (see
// SkippedName): the scan turns each listed path into a RelPath by
// normalising it, and for every name kept here that is the identity.
//
// Both leave out the library's own files and folders (reserved_paths.h):
// an album that holds the database's folder must not list the thumbnail
// cache as photos, whose own thumbnails would then be listed on the next
// scan, and so on without end.
//
// IterFiles keeps one descriptor open per level of depth while it descends;
// a tree deeper than the process's descriptor limit has its deepest folders
// left out like unreadable ones.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/path_text.h"
#include "core/data/adapters/fs/sys.h"
#include "core/data/models/unicode.h"

namespace hollvane::adapters {

const char* SkippedNameText(SkippedName reason) {
  switch (reason) {
    case SkippedName::kBackslash:
      return "name contains a backslash";
    case SkippedName::kInvalidUtf8:
      return "name is not valid UTF-8";
    case SkippedName::kNotNfc:
      return "name is not in Unicode NFC";
  }
  return "name cannot be represented";
}

namespace {

using fs_internal::UniqueFd;

struct Entry {
  std::string name;
  bool is_dir = false;
};

// Why `name` cannot be a component of a library path, if it cannot.
std::optional<SkippedName> Unrepresentable(std::string_view name) {
  bool ascii = true;
  for (unsigned char c : name) {
    if (c == '\\') return SkippedName::kBackslash;
    if (c >= 0x80) ascii = false;
  }
  if (ascii) return std::nullopt;
  if (!models::IsValidUtf8(name)) return SkippedName::kInvalidUtf8;
  if (!models::IsNfc(name)) return SkippedName::kNotNfc;
  return std::nullopt;
}

// An open folder being listed; its descriptor stays usable for opening the
// entries until it goes away.
struct OpenFolder {
  DIR* dir = nullptr;
  ~OpenFolder() {
    if (dir != nullptr) ::closedir(dir);
  }
  int fd() const { return ::dirfd(dir); }
};

// The entries of the open folder `fd` sorted by name, without "." and "..".
// The type comes from the directory entry; when the file system does not
// report it, from the entry's own status (links not followed); an entry that
// vanished meanwhile is left out. Takes ownership of `fd`.
bool ListSorted(UniqueFd fd, OpenFolder& folder, std::vector<Entry>& out) {
  folder.dir = ::fdopendir(fd.get());
  if (folder.dir == nullptr) return false;
  fd.release();
  while (struct dirent* d = ::readdir(folder.dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    Entry e{std::string(name), d->d_type == DT_DIR};
    if (d->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(folder.fd(), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      e.is_dir = S_ISDIR(st.st_mode);
    }
    out.push_back(std::move(e));
  }
  // A read error ends the listing early; what was read is still walked,
  // like any other unreadable part of the tree.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return true;
}

UniqueFd OpenRoot(const std::string& root) {
  // The root's own last element is not followed either: an album folder
  // replaced by a link is not walked.
  return UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Lower-cased extension: from the last "." of the name to its end.
std::string LowerExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string ext(name.substr(dot));
  bool ascii = std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return c < 0x80; });
  if (ascii) {
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext;
  }
  return models::FoldCase(ext);
}

// `folder` (a cleaned path) joined with one entry name.
std::string JoinChild(const std::string& folder, const std::string& name) {
  if (folder == ".") return name;
  if (folder == "/") return "/" + name;
  return folder + "/" + name;
}

class FileWalker {
 public:
  FileWalker(const std::vector<std::string>& extensions, const SkipFunc& on_skip,
             const fs_internal::WalkReservations& reserved)
      : on_skip_(on_skip), reserved_(reserved) {
    for (const std::string& ext : extensions) wanted_.insert(LowerExtension(ext));
  }

  void Walk(UniqueFd fd, const std::string& path) {
    OpenFolder folder;
    std::vector<Entry> entries;
    if (!ListSorted(std::move(fd), folder, entries)) return;
    for (const Entry& e : entries) {
      if (e.is_dir) {
        WalkFolder(folder.fd(), path, e.name);
      } else if (wanted_.count(LowerExtension(e.name)) != 0) {
        std::string child = JoinChild(path, e.name);
        if (reserved_.Paths.count(child) != 0 || Skip(child, e.name)) continue;
        result_.Paths.push_back(std::move(child));
      }
    }
  }

  WalkResult Take() { return std::move(result_); }

 private:
  void WalkFolder(int parent_fd, const std::string& path, const std::string& name) {
    if (name.front() == '.') return;
    std::string child = JoinChild(path, name);
    if (reserved_.Paths.count(child) != 0 || Skip(child, name)) return;
    // Unreadable, vanished, or no longer a folder (a link put in its
    // place): left out.
    UniqueFd sub(fs_internal::OpenBeneath(parent_fd, name, O_RDONLY | O_DIRECTORY));
    if (!sub) return;
    Walk(std::move(sub), child);
  }

  bool Skip(const std::string& path, std::string_view name) {
    std::optional<SkippedName> reason = Unrepresentable(name);
    if (!reason) return false;
    ++result_.Skipped;
    if (on_skip_) on_skip_(path, *reason);
    return true;
  }

  std::unordered_set<std::string> wanted_;
  const SkipFunc& on_skip_;
  const fs_internal::WalkReservations& reserved_;
  WalkResult result_;
};

}  // namespace

Result<WalkResult> FsAdapter::IterFiles(const std::string& root, const std::vector<std::string>& extensions,
                                        const SkipFunc& on_skip) {
  const fs_internal::WalkReservations reserved = reserved_.ForWalk(root);
  if (reserved.WholeRoot) return WalkResult{};
  FileWalker walker(extensions, on_skip, reserved);
  UniqueFd fd = OpenRoot(root);
  // A missing or unreadable root is an empty walk, not a failure.
  if (fd) walker.Walk(std::move(fd), fs_internal::CleanPath(root));
  return walker.Take();
}

WalkResult FsAdapter::IterDirs(const std::string& root, int depth, const std::vector<std::string>& skip_names,
                               const SkipFunc& on_skip) {
  struct Queued {
    std::string rel;  // below the root; "" for the root itself
    int depth = 0;
  };
  WalkResult result;
  const fs_internal::WalkReservations reserved = reserved_.ForWalk(root);
  if (reserved.WholeRoot) return result;
  UniqueFd root_fd = OpenRoot(root);
  if (!root_fd) return result;
  const std::unordered_set<std::string> skip(skip_names.begin(), skip_names.end());
  const std::string base = fs_internal::CleanPath(root);
  std::deque<Queued> queue{{"", 0}};
  while (!queue.empty()) {
    Queued q = std::move(queue.front());
    queue.pop_front();
    UniqueFd fd(q.rel.empty() ? ::dup(root_fd.get())
                              : fs_internal::OpenBeneathPath(root_fd.get(), q.rel, O_RDONLY | O_DIRECTORY));
    OpenFolder folder;
    std::vector<Entry> entries;
    if (!fd || !ListSorted(std::move(fd), folder, entries)) continue;
    for (const Entry& e : entries) {
      if (!e.is_dir || e.name.front() == '.' || skip.count(e.name) != 0) continue;
      struct stat st;
      if (::fstatat(folder.fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
      std::string rel = q.rel.empty() ? e.name : q.rel + "/" + e.name;
      std::string path = JoinChild(base, rel);
      if (reserved.Paths.count(path) != 0) continue;
      if (std::optional<SkippedName> reason = Unrepresentable(e.name)) {
        ++result.Skipped;
        if (on_skip) on_skip(path, *reason);
        continue;
      }
      result.Paths.push_back(std::move(path));
      if (depth < 0 || q.depth + 1 < depth) queue.push_back({std::move(rel), q.depth + 1});
    }
  }
  return result;
}

}  // namespace hollvane::adapters
