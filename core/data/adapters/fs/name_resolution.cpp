#include "core/data/adapters/fs/name_resolution.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/data/adapters/fs/confined.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/unique_fd.h"
#include "core/data/models/unicode.h"

namespace hollvane::adapters::fs_internal {
namespace {

bool IsAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// The elements of `path` between its separators (empty ones included).
std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

bool KeptAsGiven(std::string_view element) {
  return element.empty() || element == "." || element == ".." || SpelledOnlyOneWay(element);
}

// The names of one folder by their NFC form, as listed at one moment.
struct FolderIndex {
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec changed = {}, modified = {};
  std::vector<std::string> names;
  std::unordered_map<std::string, std::vector<size_t>> by_key;  // NfcKey -> indexes into names

  bool Describes(const struct stat& st) const {
    return st.st_dev == device && st.st_ino == inode && Same(st.st_ctim, changed) && Same(st.st_mtim, modified);
  }
  static bool Same(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
};

// Listings of folders kept for the next look-up in the same folder: a scan
// or a face pass opens every photo of a folder in turn, and listing a large
// folder for each of them would cost time by the square of its size. A
// listing is trusted again only while the folder's change and modification
// times are unchanged, and it is kept only when the folder last changed
// well before it was listed: the times have a coarse grain, so a change
// made in the same tick as the listing would not move them.
class FolderIndexCache {
 public:
  static FolderIndexCache& Process() {
    static FolderIndexCache cache;
    return cache;
  }

  // The index of the open folder `dir_fd` (at `folder`); nullptr when it
  // cannot be listed.
  std::shared_ptr<const FolderIndex> Of(int dir_fd, const std::string& folder) {
    struct stat st;
    if (::fstat(dir_fd, &st) != 0) return nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = by_folder_.find(folder);
      if (it != by_folder_.end() && it->second->Describes(st)) return it->second;
    }
    Result<std::vector<std::string>> names = ListDirNames(dir_fd, folder);
    if (!names.ok()) return nullptr;
    auto index = std::make_shared<FolderIndex>();
    index->device = st.st_dev;
    index->inode = st.st_ino;
    index->changed = st.st_ctim;
    index->modified = st.st_mtim;
    index->names = std::move(names).value();
    for (size_t i = 0; i < index->names.size(); ++i) index->by_key[NfcKey(index->names[i])].push_back(i);
    if (SettledBefore(st)) Keep(folder, index);
    return index;
  }

  void SetSettle(time_t seconds) { settle_seconds_ = seconds; }

 private:
  // Bounds the memory of the kept listings; past it they are all dropped.
  static constexpr size_t kMaxNames = 100000;

  bool SettledBefore(const struct stat& st) const {
    struct timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    const time_t settle = settle_seconds_.load();
    return st.st_ctim.tv_sec + settle < now.tv_sec && st.st_mtim.tv_sec + settle < now.tv_sec;
  }

  void Keep(const std::string& folder, const std::shared_ptr<const FolderIndex>& index) {
    std::lock_guard<std::mutex> lock(mu_);
    auto [it, added] = by_folder_.try_emplace(folder, index);
    if (!added) {
      names_ -= it->second->names.size();
      it->second = index;
    }
    names_ += index->names.size();
    if (names_ > kMaxNames) {
      by_folder_.clear();
      names_ = 0;
    }
  }

  std::atomic<time_t> settle_seconds_{2};
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const FolderIndex>> by_folder_;  // guarded by mu_
  size_t names_ = 0;                                                               // guarded by mu_
};

// The on-disk name of `element` in the folder `folder` (a path as the disk
// spells it); nullopt when it does not exist there.
Result<std::optional<std::string>> SpellIn(const std::string& folder, const std::string& element) {
  const std::string where = folder.empty() ? "." : folder;
  UniqueFd dir(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return std::optional<std::string>(element);
  }
  std::shared_ptr<const FolderIndex> index = FolderIndexCache::Process().Of(dir.get(), where);
  // A folder that may be searched but not listed opens only exact names.
  if (!index) return std::optional<std::string>(element);
  auto found = index->by_key.find(NfcKey(element));
  if (found != index->by_key.end()) {
    if (found->second.size() > 1) return fs_errors::ErrNameAmbiguous;
    return std::optional<std::string>(index->names[found->second.front()]);
  }
  PathEntry entry;
  Error err = MatchFoldedEntry(dir.get(), index->names, element, fs_errors::ErrNameAmbiguous, entry);
  if (errors::Is(err, fs_errors::ErrNameAmbiguous)) return err;
  if (IsNotExist(err)) return std::optional<std::string>();
  if (err) return std::optional<std::string>(element);
  return std::optional<std::string>(entry.Name);
}

}  // namespace

void SetListingSettleTime(std::chrono::seconds settle) {
  FolderIndexCache::Process().SetSettle(static_cast<time_t>(settle.count()));
}

std::string NfcKey(std::string_view name) {
  if (IsAscii(name)) return std::string(name);
  return models::ToNfc(name);
}

bool SpelledOnlyOneWay(std::string_view element) {
  for (unsigned char c : element) {
    if (c >= 0x80 || c == 'K' || c == ';' || c == '`') return false;
  }
  return true;
}

std::unordered_set<std::string> NfcTwins(const std::vector<std::string_view>& names) {
  std::unordered_set<std::string> twins;
  // Distinct ASCII names never share a form: most folders need no work.
  bool plain = true;
  for (std::string_view n : names) plain = plain && IsAscii(n);
  if (plain) return twins;
  std::unordered_map<std::string, std::vector<std::string_view>> by_key;
  for (std::string_view n : names) {
    if (models::IsValidUtf8(n)) by_key[NfcKey(n)].push_back(n);
  }
  for (const auto& [key, group] : by_key) {
    if (group.size() < 2) continue;
    for (std::string_view n : group) twins.emplace(n);
  }
  return twins;
}

Result<std::string> ResolveNames(const std::string& path) {
  const std::vector<std::string_view> elements = Elements(path);
  bool as_given = true;
  for (std::string_view e : elements) as_given = as_given && KeptAsGiven(e);
  if (as_given) return path;

  std::string out;
  for (size_t i = 0; i < elements.size(); ++i) {
    const std::string_view e = elements[i];
    if (i > 0) out += '/';
    if (KeptAsGiven(e)) {
      out.append(e);
      continue;
    }
    const std::string folder = i == 0 ? "" : (out.size() == 1 ? "/" : out.substr(0, out.size() - 1));
    HV_ASSIGN_OR_RETURN(std::optional<std::string> spelled, SpellIn(folder, std::string(e)));
    if (!spelled) {
      out.append(path, static_cast<size_t>(e.data() - path.data()));
      return out;
    }
    out += *spelled;
  }
  return out;
}

}  // namespace hollvane::adapters::fs_internal
