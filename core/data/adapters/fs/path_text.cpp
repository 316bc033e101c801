/*
 * Works on path text alone, so a name need not exist and links are not considered. CleanPath is
 * the core: the other functions cut or join text and pass it through CleanPath, so they share its
 * treatment of "..", repeated "/" and empty input.
 */
#include "core/data/adapters/fs/path_text.h"

#include <vector>

namespace hollvane::adapters::fs_internal {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Only a real name can be cancelled. "a/../../b" pushes and pops "a", keeps the second ".."
      // and gives "../b"; the rooted "/../b" drops ".." and gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined.append(b);
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that "/a" yields "/"; without it the cut text would be empty and clean to
  // ".".
  return CleanPath(path.substr(0, slash + 1));
}

std::string BaseName(std::string_view path) {
  std::string clean = CleanPath(path);
  if (clean == "/") return clean;
  size_t slash = clean.rfind('/');
  return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

bool IsLocalPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::string clean = CleanPath(path);
  return clean != ".." && clean.rfind("../", 0) != 0;
}

}  // namespace hollvane::adapters::fs_internal
