// Small helpers that every SQL repository shares: IN lists, chunks of long
// lists within the engine's parameter limit, and the in-memory photo order.
// No input or output of their own.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/models/library.h"
#include "core/data/models/rel_path.h"

namespace hollvane::repositories {

// The most parameters one SQLite statement may bind.
inline constexpr std::size_t kMaxSqlParams = 32766;

struct InList {
  std::string placeholders;  // "?, ?, ?"; empty for no items
  std::vector<adapters::DbValue> args;
};

// Placeholders and arguments for "IN (" + placeholders + ")", in item order.
template <class T, class Convert>
InList InClause(std::span<const T> items, Convert convert) {
  InList out;
  out.args.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.placeholders += ", ";
    out.placeholders += '?';
    out.args.push_back(convert(items[i]));
  }
  return out;
}

// Consecutive chunks of `items` that fit in one statement beside its
// `other_params` further parameters; none for an empty list. The chunks view
// `items` and are valid while it lives.
template <class T>
std::vector<std::span<const T>> Chunks(const std::vector<T>& items, std::size_t other_params) {
  assert(other_params < kMaxSqlParams);
  const std::size_t size = kMaxSqlParams - other_params;
  std::vector<std::span<const T>> out;
  for (std::size_t start = 0; start < items.size(); start += size) {
    out.emplace_back(items.data() + start, std::min(size, items.size() - start));
  }
  return out;
}

namespace sqlhelpers_internal {

// A photo's relative path as text, whichever record carries it.
inline std::string_view RelText(const models::RelPath& rel) { return rel.str(); }
inline std::string_view RelText(const std::string& rel) { return rel; }

// The folder part of a relative path: up to its last "/", empty at the root.
inline std::string_view FolderText(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

// Compares the Order() keys of two photos, given their folders and file
// names, byte-wise as strings compare, without building the keys: <0, 0 or
// >0.
inline int CompareOrderKeys(std::string_view folder_a, std::string_view name_a, std::string_view folder_b,
                            std::string_view name_b) {
  // Byte i of the key, or -1 past its end (a shorter key sorts first).
  auto at = [](std::string_view folder, std::string_view name, std::size_t i) -> int {
    if (!folder.empty()) {
      if (i == 0) return 0x01;
      if (--i < folder.size()) return folder[i] == '/' ? 0x01 : static_cast<unsigned char>(folder[i]);
      i -= folder.size();
    }
    if (i == 0) return 0x02;
    return --i < name.size() ? static_cast<unsigned char>(name[i]) : -1;
  };
  for (std::size_t i = 0;; ++i) {
    const int a = at(folder_a, name_a, i), b = at(folder_b, name_b, i);
    if (a != b) return a < b ? -1 : 1;
    if (a < 0) return 0;
  }
}

}  // namespace sqlhelpers_internal

// Sorts photos in place, stably, by Order() compared byte-wise ascending.
// Rows read in folder and then file-name order (the photos index's order)
// are only regrouped by folder, without a sort of every photo; any other
// order takes the full sort, each key computed once.
template <class Photo>
void SortByOrder(std::vector<Photo>& photos) {
  using sqlhelpers_internal::CompareOrderKeys;
  using sqlhelpers_internal::FolderText;
  using sqlhelpers_internal::RelText;
  auto less = [](const Photo& a, const Photo& b) {
    return CompareOrderKeys(FolderText(RelText(a.RelPath)), a.Filename, FolderText(RelText(b.RelPath)), b.Filename) < 0;
  };
  if (std::is_sorted(photos.begin(), photos.end(), less)) return;

  // Runs of one folder, ordered by folder alone, stably: photos of equal
  // keys share their folder, so they keep their places.
  struct Run {
    std::size_t begin, end;
    std::string_view folder;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    std::string_view folder = FolderText(RelText(photos[i].RelPath));
    if (runs.empty() || runs.back().folder != folder) runs.push_back({i, i, folder});
    runs.back().end = i + 1;
  }
  std::stable_sort(runs.begin(), runs.end(),
                   [](const Run& a, const Run& b) { return CompareOrderKeys(a.folder, {}, b.folder, {}) < 0; });
  std::vector<Photo> grouped;
  grouped.reserve(photos.size());
  for (const Run& run : runs) {
    for (std::size_t i = run.begin; i < run.end; ++i) grouped.push_back(std::move(photos[i]));
  }
  photos = std::move(grouped);
  if (std::is_sorted(photos.begin(), photos.end(), less)) return;

  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(photos.size());
  for (std::size_t i = 0; i < photos.size(); ++i)
    keys.emplace_back(models::PhotoOrder(models::RelPath(std::string(RelText(photos[i].RelPath))), photos[i].Filename), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Photo> sorted;
  sorted.reserve(photos.size());
  for (const auto& key : keys) sorted.push_back(std::move(photos[key.second]));
  photos = std::move(sorted);
}

}  // namespace hollvane::repositories
