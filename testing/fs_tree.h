// Small helpers for tests that build file trees on disk.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace hollvane::testing {

// Writes `content` to `path`, making missing parent folders.
void MakeFile(const std::string& path, const std::string& content = "");
// Makes the folder and its missing parents.
void MakeDirs(const std::string& path);
// A symbolic link at `link` pointing to `target`.
void MakeSymlink(const std::string& target, const std::string& link);
// The names in a folder (without "." and ".."), sorted; empty when unreadable.
std::vector<std::string> ListNames(const std::string& folder);
// Permission bits of `path` (links not followed); -1 when it cannot be stat-ed.
int ModeOf(const std::string& path);

}  // namespace hollvane::testing
