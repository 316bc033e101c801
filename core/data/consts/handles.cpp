/*
 * Decides whether a handle is reserved by stripping its separators and testing the rest against
 * three word lists, each matched more loosely than the one before: the whole text, its start, then
 * anywhere inside.
 */
#include "core/data/consts/handles.h"

#include <array>
#include <string>

namespace hollvane::consts {

bool IsReservedHandle(std::string_view handle) {
  static constexpr std::array<std::string_view, 18> kWords = {
      "root", "abuse", "www", "mail", "api", "status", "privacy", "legal", "mod", "hlv",
      "everyone", "null", "undefined", "anonymous", "deleted", "me", "notification", "notifications"};
  static constexpr std::array<std::string_view, 8> kPrefixes = {
      "support", "help", "security", "system", "billing", "official", "staff", "team"};
  static constexpr std::array<std::string_view, 7> kInfixes = {
      "hollvane", "admin", "moderator", "noreply", "postmaster", "hostmaster", "webmaster"};

  // Separators go first so that "r.o_o.t" is tested as "root".
  std::string bare;
  bare.reserve(handle.size());
  for (char c : handle) {
    if (c != '.' && c != '_') bare += c;
  }
  // Whole matches only: "rooted" passes, while "help_desk" is caught below as a prefix.
  for (std::string_view w : kWords) {
    if (bare == w) return true;
  }
  for (std::string_view p : kPrefixes) {
    if (bare.starts_with(p)) return true;
  }
  for (std::string_view w : kInfixes) {
    if (bare.find(w) != std::string::npos) return true;
  }
  return false;
}

}  // namespace hollvane::consts
