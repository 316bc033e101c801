/*
 * Checks requests for a library write scope and decodes the pending moves that can block one.
 * DecodeLibraryWritePending turns a JSON array into moves, and Conflicts weighs such moves against
 * the albums and operation of a request. SameLockFile compares two lock identities by the part
 * LockFileKey cuts from them. Nothing here keeps state between calls.
 */
#include "core/data/models/library_write.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace hollvane::models {
namespace {

// Splits "device:inode:sec:nsec" and returns "device:inode" when the text
// has exactly four decimal fields.
std::optional<std::string_view> LockFileKey(std::string_view identity) {
  size_t fields = 0;
  size_t second_colon = std::string_view::npos;
  size_t start = 0;
  while (true) {
    size_t colon = identity.find(':', start);
    std::string_view field = identity.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (field.empty()) return std::nullopt;
    // A leading minus is accepted because a time before 1970 has negative seconds; a lone "-" is
    // still refused.
    std::string_view digits = field.front() == '-' ? field.substr(1) : field;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    ++fields;
    // In "2049:131:17:5" this colon is at 8, so the key is "2049:131". With just two fields it is
    // npos, and the count check below refuses the text before it is used.
    if (fields == 2) second_colon = colon;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (fields != 4) return std::nullopt;
  return identity.substr(0, second_colon);
}

}  // namespace

bool LibraryWriteOpen::Valid() const {
  if (Token.empty() || Identity.empty()) return false;
  return std::all_of(Albums.begin(), Albums.end(), [](int64_t id) { return id >= 1; });
}

bool LibraryWriteOpen::Conflicts(const std::vector<LibraryWritePending>& pending) const {
  for (const LibraryWritePending& move : pending) {
    // The operation's own journal entry must not block it, even for a scope over the whole
    // library.
    if (move.ID == Operation) continue;
    if (Albums.empty() || std::find(Albums.begin(), Albums.end(), move.AlbumID) != Albums.end()) return true;
  }
  return false;
}

bool SameLockFile(std::string_view a, std::string_view b) {
  if (a == "memory" || b == "memory") return a == b;
  std::optional<std::string_view> ka = LockFileKey(a);
  std::optional<std::string_view> kb = LockFileKey(b);
  // Both keys must exist: two empty optionals would compare equal and make two unreadable texts
  // match.
  return ka && kb && *ka == *kb;
}

Result<std::vector<LibraryWritePending>> DecodeLibraryWritePending(std::string_view json) {
  // With exceptions off, malformed text comes back as a discarded value and becomes an ordinary
  // error.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_array()) return errors::New("pending moves: not a JSON array");
  std::vector<LibraryWritePending> out;
  out.reserve(doc.size());
  for (const nlohmann::json& item : doc) {
    if (!item.is_object()) return errors::New("pending moves: entry is not an object");
    auto id = item.find("ID");
    auto album = item.find("AlbumID");
    if (id == item.end() || !id->is_string()) return errors::New("pending moves: \"ID\" is not a string");
    if (album == item.end() || !album->is_number_integer()) {
      return errors::New("pending moves: \"AlbumID\" is not an integer");
    }
    out.push_back(LibraryWritePending{id->get<std::string>(), album->get<int64_t>()});
  }
  return out;
}

}  // namespace hollvane::models
