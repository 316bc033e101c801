#include "core/data/adapters/fs/name_resolution.h"

#include <fcntl.h>

#include <cerrno>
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

// The on-disk name of `element` in the folder `folder` (a path as the disk
// spells it); nullopt when it does not exist there.
Result<std::optional<std::string>> SpellIn(const std::string& folder, const std::string& element) {
  UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return std::optional<std::string>(element);
  }
  Result<std::vector<std::string>> names = ListDirNames(dir.get(), folder);
  // A folder that may be searched but not listed opens only exact names.
  if (!names.ok()) return std::optional<std::string>(element);
  PathEntry entry;
  Error err = MatchPathEntry(dir.get(), names.value(), element, fs_errors::ErrNameAmbiguous, entry);
  if (errors::Is(err, fs_errors::ErrNameAmbiguous)) return err;
  if (IsNotExist(err)) return std::optional<std::string>();
  if (err) return std::optional<std::string>(element);
  return std::optional<std::string>(entry.Name);
}

}  // namespace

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
