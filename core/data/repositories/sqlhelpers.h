// Small helpers that every SQL repository shares: IN lists, chunks of long
// lists within the engine's parameter limit, and the in-memory photo order.
// No input or output of their own.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/data/adapters/db_adapter.h"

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

// Sorts photos in place, stably, by Order() compared byte-wise ascending.
// Each key is computed once.
template <class Photo>
void SortByOrder(std::vector<Photo>& photos) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(photos.size());
  for (std::size_t i = 0; i < photos.size(); ++i) keys.emplace_back(photos[i].Order(), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Photo> sorted;
  sorted.reserve(photos.size());
  for (const auto& key : keys) sorted.push_back(std::move(photos[key.second]));
  photos = std::move(sorted);
}

}  // namespace hollvane::repositories
