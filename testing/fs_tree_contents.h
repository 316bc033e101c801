// Everything below a folder as one comparable value, so that a test can
// state "nothing else changed" in one line.
#pragma once

#include <map>
#include <string>

namespace hollvane::testing {

// Relative path -> what is there: a file's content, "<dir>" for a folder,
// "-> target" for a symbolic link, "<other>" for anything else. Links are
// not followed; unreadable folders appear with nothing below them. A
// missing root gives an empty map.
std::map<std::string, std::string> TreeContents(const std::string& root);

}  // namespace hollvane::testing
