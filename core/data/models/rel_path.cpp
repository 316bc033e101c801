/*
 * Treats paths purely as text. Folder cuts at the last slash, and WithAncestors repeats that cut
 * to climb from each path towards the root. Valid builds on Normalize by requiring that it change
 * nothing, while the prefix tests compare bytes and so expect both sides in the same form.
 */
#include "core/data/models/rel_path.h"

#include <string_view>
#include <unordered_set>

#include "core/data/models/unicode.h"

namespace hollvane::models {

RelPath RelPath::Normalize() const {
  std::string slashed = text_;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  return RelPath(ToNfc(slashed));
}

RelPath RelPath::Folder() const {
  size_t slash = text_.rfind('/');
  if (slash == std::string::npos) return RelPath();
  return RelPath(text_.substr(0, slash));
}

std::string RelPath::Name() const {
  size_t slash = text_.rfind('/');
  if (slash == std::string::npos) return text_;
  return text_.substr(slash + 1);
}

bool RelPath::Within(const RelPath& base) const {
  if (base.empty() || text_ == base.text_) return true;
  // The size test comes first because the last test indexes one past the base; "a/bc" against
  // "a/b" fails there on 'c'.
  return text_.size() > base.text_.size() && text_.compare(0, base.text_.size(), base.text_) == 0 &&
         text_[base.text_.size()] == '/';
}

std::string RelPath::TreeOrder() const {
  std::string key = text_;
  for (char& c : key) {
    if (c == '/') c = '\x01';
  }
  return key;
}

bool RelPath::Valid() const {
  if (text_.empty() || text_ == ".") return false;
  if (!IsValidUtf8(text_) || Normalize().text_ != text_) return false;
  std::string_view rest = text_;
  while (true) {
    size_t slash = rest.find('/');
    // Without a further slash the count is npos, so the last component is checked too; in "a/" it
    // is empty and refused.
    std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

Folders WithAncestors(const Folders& paths) {
  std::unordered_set<std::string> taken;
  Folders out;
  for (const RelPath& path : paths) {
    RelPath current = path;
    // A path already taken had its ancestors climbed at that time, so stopping at it skips
    // nothing.
    while (!current.empty() && taken.insert(current.str()).second) {
      out.push_back(current);
      current = current.Folder();
    }
  }
  return out;
}

bool PathBelow(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

}  // namespace hollvane::models
