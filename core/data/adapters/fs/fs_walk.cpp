// The two tree walks: IterFiles (depth first, the files of an album scan
// and the folders it passed through) and IterDirs (breadth first, folders
// only).
//
// Both open the root by name resolution (an album folder named in NFD is
// recorded in NFC) and every folder below it through the descriptor of the
// folder above it without following links, so a folder swapped for a
// symbolic link during the walk is left out instead of leading out of the
// tree. A name in NFD is listed as the disk spells it; the scan records it
// under its NFC RelPath, which opens it again by name resolution. Names
// that a RelPath cannot carry faithfully are left out and reported (see
// SkippedName): one with a "\" would read as two elements, one that is not
// UTF-8 is no text, and two names of one folder that read the same in NFC
// would become one RelPath.
//
// Both leave out the library's own files and folders (reserved_paths.h):
// an album that holds the database's folder must not list the thumbnail
// cache as photos, whose own thumbnails would then be listed on the next
// scan, and so on without end.
//
// IterFiles keeps one descriptor open per level of depth while it descends;
// a tree deeper than the process's descriptor limit has its deepest folders
// reported unreadable.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <unordered_set>

#include "core/data/adapters/fs/beneath.h"
#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/name_resolution.h"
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
    case SkippedName::kAmbiguous:
      return "another name in its folder reads the same in Unicode NFC";
    case SkippedName::kLinkOutside:
      return "symbolic link leads outside the album folder or through another link";
    case SkippedName::kLinkDangling:
      return "symbolic link leads to nothing";
    case SkippedName::kLinkFolder:
      return "symbolic link to a folder, which scans do not follow";
  }
  return "name cannot be represented";
}

namespace {

using fs_internal::UniqueFd;

struct Entry {
  std::string name;
  bool is_dir = false;
  bool is_link = false;
};

// An open folder being listed; its descriptor stays usable for opening the
// entries until it goes away.
struct OpenFolder {
  DIR* dir = nullptr;
  ~OpenFolder() {
    if (dir != nullptr) ::closedir(dir);
  }
  int fd() const { return ::dirfd(dir); }
};

// One listed folder: its entries sorted by name, without "." and "..", and
// the names among them that share their NFC form with another.
struct Listing {
  std::vector<Entry> entries;
  std::unordered_set<std::string> twins;
  Error err;  // the listing failed or stopped early; what was read is still there
};

// Lists the open folder `fd` (named `path` in errors). The type comes from
// the directory entry; when the file system does not report it, from the
// entry's own status (links not followed); an entry that vanished meanwhile
// is left out. Takes ownership of `fd`.
Listing ListSorted(UniqueFd fd, const std::string& path, OpenFolder& folder) {
  Listing out;
  folder.dir = ::fdopendir(fd.get());
  if (folder.dir == nullptr) {
    out.err = PathErr("readdir", path, errno);
    return out;
  }
  fd.release();
  errno = 0;
  while (struct dirent* d = ::readdir(folder.dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    Entry e{std::string(name), d->d_type == DT_DIR, d->d_type == DT_LNK};
    if (d->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(folder.fd(), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      e.is_dir = S_ISDIR(st.st_mode);
      e.is_link = S_ISLNK(st.st_mode);
    }
    out.entries.push_back(std::move(e));
    errno = 0;
  }
  if (errno != 0) out.err = PathErr("readdir", path, errno);
  std::sort(out.entries.begin(), out.entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  std::vector<std::string_view> names;
  names.reserve(out.entries.size());
  for (const Entry& e : out.entries) names.push_back(e.name);
  out.twins = fs_internal::NfcTwins(names);
  return out;
}

// Why `name` cannot be an element of a library path, if it cannot.
std::optional<SkippedName> Unrepresentable(std::string_view name, const std::unordered_set<std::string>& twins) {
  bool ascii = true;
  for (unsigned char c : name) {
    if (c == '\\') return SkippedName::kBackslash;
    if (c >= 0x80) ascii = false;
  }
  if (!ascii && !models::IsValidUtf8(name)) return SkippedName::kInvalidUtf8;
  // An ASCII name too may have a twin ("K" and KELVIN SIGN).
  if (!twins.empty() && twins.count(std::string(name)) != 0) return SkippedName::kAmbiguous;
  return std::nullopt;
}

// A folder that is gone, or no longer a folder (a link or file put in its
// place), is simply not there; any other failure to open it is worth a
// report.
bool Vanished(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP || err == EXDEV; }

// The root of a walk, opened by name resolution. The root's own last
// element is not followed either: an album folder replaced by a link is
// not walked. `disk` receives the root as the disk spells it.
UniqueFd OpenRoot(const std::string& root, std::string& disk, std::vector<UnreadableFolder>& unreadable) {
  Result<std::string> on_disk = fs_internal::ResolveNames(root);
  if (!on_disk.ok()) {
    unreadable.push_back({root, on_disk.error()});
    return UniqueFd();
  }
  disk = *on_disk;
  UniqueFd fd(::open(disk.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  int err = errno;
  // A link in the root's place fails as "not a directory" here.
  struct stat st;
  if (err == ENOTDIR && ::lstat(disk.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
  // A missing root is an empty walk: the album's absence is the verifier's
  // to report.
  if (err != ENOENT && err != ENOTDIR) unreadable.push_back({root, PathErr("open", root, err)});
  return fd;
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
    result_.Dirs.emplace();
  }

  // Walks the open root `fd` (`path` as the walk spells it, `disk` as the
  // disk does).
  void WalkRoot(UniqueFd fd, const std::string& path, const std::string& disk) {
    UniqueFd own(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (own) root_.emplace(std::move(own), disk);
    Walk(std::move(fd), path, disk);
  }

  WalkResult Take() { return std::move(result_); }
  std::vector<UnreadableFolder>& unreadable() { return result_.Unreadable; }

 private:
  // `path`: the folder as the walk spells it (the root as given, then the
  // names below it); `disk`: the same folder as the disk spells it.
  void Walk(UniqueFd fd, const std::string& path, const std::string& disk) {
    OpenFolder folder;
    const Listing listing = ListSorted(std::move(fd), path, folder);
    if (listing.err) result_.Unreadable.push_back({path, listing.err});
    for (const Entry& e : listing.entries) {
      if (e.is_dir) {
        WalkFolder(folder.fd(), path, disk, e.name, listing.twins);
      } else if (IsRestoreTempName(e.name)) {
        result_.RestoreTemps.push_back(JoinChild(path, e.name));
      } else if (wanted_.count(LowerExtension(e.name)) != 0) {
        std::string child = JoinChild(path, e.name);
        if (reserved_.Paths.count(child) != 0 || Skip(child, e.name, listing.twins)) continue;
        std::optional<models::FileFacts> facts =
            e.is_link ? LinkedFile(folder.fd(), disk, e.name, child) : FactsOf(folder.fd(), e.name);
        if (!facts) continue;
        result_.Paths.push_back(std::move(child));
        result_.Facts.push_back(*facts);
      } else if (e.is_link && e.name.front() != '.') {
        std::string child = JoinChild(path, e.name);
        if (reserved_.Paths.count(child) != 0 || Skip(child, e.name, listing.twins)) continue;
        if (LinkKind(folder.fd(), e.name) == SkippedName::kLinkFolder) Skipped(child, SkippedName::kLinkFolder);
      }
    }
  }

  void WalkFolder(int parent_fd, const std::string& path, const std::string& disk, const std::string& name,
                  const std::unordered_set<std::string>& twins) {
    if (name.front() == '.') return;
    std::string child = JoinChild(path, name);
    if (reserved_.Paths.count(child) != 0 || Skip(child, name, twins)) return;
    UniqueFd sub(fs_internal::OpenBeneath(parent_fd, name, O_RDONLY | O_DIRECTORY));
    if (!sub) {
      // A folder that is there but cannot be opened is still a folder of
      // the album, as IterDirs lists it.
      if (Vanished(errno)) return;
      result_.Unreadable.push_back({child, PathErr("open", child, errno)});
      result_.Dirs->push_back(std::move(child));
      return;
    }
    result_.Dirs->push_back(child);
    Walk(std::move(sub), child, JoinChild(disk, name));
  }

  bool Skip(const std::string& path, std::string_view name, const std::unordered_set<std::string>& twins) {
    std::optional<SkippedName> reason = Unrepresentable(name, twins);
    if (!reason) return false;
    Skipped(path, *reason);
    return true;
  }

  void Skipped(const std::string& path, SkippedName reason) {
    ++result_.Skipped;
    if (on_skip_) on_skip_(path, reason);
  }

  // The entry's status through the folder's descriptor: one system call a
  // file, no name lookup beyond the folder. Unknown when it vanished.
  static std::optional<models::FileFacts> FactsOf(int folder_fd, const std::string& name) {
    struct stat st;
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return models::FileFacts{};
    return fs_internal::FactsOfStat(st);
  }

  // What the link `name` of the open folder leads to, followed as the
  // system follows it: nothing (kLinkDangling), a folder (kLinkFolder), or
  // something else (nothing to tell: nullopt).
  static std::optional<SkippedName> LinkKind(int folder_fd, const std::string& name) {
    struct stat st;
    if (::fstatat(folder_fd, name.c_str(), &st, 0) != 0) {
      return errno == ENOENT ? std::optional<SkippedName>(SkippedName::kLinkDangling) : std::nullopt;
    }
    return S_ISDIR(st.st_mode) ? std::optional<SkippedName>(SkippedName::kLinkFolder) : std::nullopt;
  }

  // A file link is listed, with its target's facts, exactly when a read
  // beneath the album folder would open it: it leads to a regular file
  // inside the root with no further link on the way. One leading outside
  // would bring a file of elsewhere into the album (and into its backup):
  // it is skipped and reported, and so is one that leads nowhere or to a
  // folder (a folder link, never followed), so that the user learns why a
  // photo they see through it is not in the album. One that leads to one of
  // the library's own files is left out silently.
  std::optional<models::FileFacts> LinkedFile(int folder_fd, const std::string& disk, const std::string& name,
                                              const std::string& child) {
    if (!root_) return std::nullopt;
    const std::string& root = root_->disk();
    const std::string parent_rel = disk == root ? "" : disk.substr(root == "/" ? 1 : root.size() + 1);
    Result<UniqueFd> target = root_->OpenEntry(folder_fd, parent_rel, name, O_PATH, child);
    if (!target.ok()) {
      if (errors::Is(target.error(), fs_errors::ErrOutsideAlbum)) {
        Skipped(child, SkippedName::kLinkOutside);
      } else if (std::optional<SkippedName> kind = LinkKind(folder_fd, name)) {
        Skipped(child, *kind);
      }
      return std::nullopt;
    }
    struct stat st;
    if (::fstat(target->get(), &st) != 0 || reserved_.Files.count({st.st_dev, st.st_ino}) != 0) return std::nullopt;
    return fs_internal::FactsOfStat(st);
  }

  std::unordered_set<std::string> wanted_;
  const SkipFunc& on_skip_;
  const fs_internal::WalkReservations& reserved_;
  std::optional<fs_internal::BeneathRoot> root_;  // the walk's root, for the links below it
  WalkResult result_;
};

}  // namespace

Result<WalkResult> FsAdapter::IterFiles(const std::string& root, const std::vector<std::string>& extensions,
                                        const SkipFunc& on_skip) {
  const fs_internal::WalkReservations reserved = reserved_.ForWalk(root);
  if (reserved.WholeRoot) {
    WalkResult nothing;
    nothing.Dirs.emplace();
    return nothing;
  }
  FileWalker walker(extensions, on_skip, reserved);
  const std::string base = fs_internal::CleanPath(root);
  std::string disk;
  UniqueFd fd = OpenRoot(base, disk, walker.unreadable());
  if (fd) walker.WalkRoot(std::move(fd), base, disk);
  return walker.Take();
}

WalkResult FsAdapter::IterDirs(const std::string& root, int depth, const std::vector<std::string>& skip_names,
                               const SkipFunc& on_skip) {
  struct Queued {
    std::string rel;  // below the root, as the disk spells it; "" for the root itself
    int depth = 0;
  };
  WalkResult result;
  const fs_internal::WalkReservations reserved = reserved_.ForWalk(root);
  if (reserved.WholeRoot) return result;
  const std::string base = fs_internal::CleanPath(root);
  std::string disk;
  UniqueFd root_fd = OpenRoot(base, disk, result.Unreadable);
  if (!root_fd) return result;
  const std::unordered_set<std::string> skip(skip_names.begin(), skip_names.end());
  std::deque<Queued> queue{{"", 0}};
  while (!queue.empty()) {
    Queued q = std::move(queue.front());
    queue.pop_front();
    const std::string here = q.rel.empty() ? base : JoinChild(base, q.rel);
    UniqueFd fd(q.rel.empty() ? ::dup(root_fd.get())
                              : fs_internal::OpenBeneathPath(root_fd.get(), q.rel, O_RDONLY | O_DIRECTORY));
    if (!fd) {
      if (!Vanished(errno)) result.Unreadable.push_back({here, PathErr("open", here, errno)});
      continue;
    }
    OpenFolder folder;
    const Listing listing = ListSorted(std::move(fd), here, folder);
    if (listing.err) result.Unreadable.push_back({here, listing.err});
    for (const Entry& e : listing.entries) {
      if (!e.is_dir || e.name.front() == '.' || skip.count(e.name) != 0) continue;
      struct stat st;
      if (::fstatat(folder.fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
      std::string rel = q.rel.empty() ? e.name : q.rel + "/" + e.name;
      std::string path = JoinChild(base, rel);
      if (reserved.Paths.count(path) != 0) continue;
      if (std::optional<SkippedName> reason = Unrepresentable(e.name, listing.twins)) {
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
