// Lexical path helpers: pure text, no disk access. "/" is the only separator.
#pragma once

#include <string>
#include <string_view>

namespace hollvane::adapters::fs_internal {

// The shortest equivalent path by lexical rules: repeated "/" collapsed, "."
// elements removed, "x/.." pairs removed, ".." at the start of a rooted path
// dropped, no trailing "/" (except the root itself). "" becomes ".".
std::string CleanPath(std::string_view path);

// `a` + "/" + `b`, cleaned; an empty side is ignored.
std::string JoinPath(std::string_view a, std::string_view b);

// Everything before the last element ("." for a bare name), cleaned.
std::string DirName(std::string_view path);
// The last element after cleaning ("/" for the root, "." for "").
std::string BaseName(std::string_view path);

// Not empty, not absolute, and after cleaning neither ".." nor beginning
// with "../": a path that stays below the folder it is taken from.
bool IsLocalPath(std::string_view path);

}  // namespace hollvane::adapters::fs_internal
