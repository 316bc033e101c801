// The library behind the frame benchmarks: a real migrated SQLite file in a
// temp folder with one album, "Archive", whose photo files (and thumbnails,
// where a phase wants them) are hard links of a few real JPEGs written once
// to "sources", so 100 000 photos cost little disk. Header only.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testing/browse_library.h"
#include "testing/image_fixtures.h"

namespace hollvane::bench {

// A distinct 64-hex-digit file hash for photo `i`.
inline std::string ArchiveHash(int i) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%064x", i + 1);
  return buf;
}

struct FrameArchive {
  FrameArchive() : sources(b.lib.dir.path() / "sources") {
    album = b.Album("Archive");
    std::filesystem::create_directories(sources);
  }

  // `count` source photos and thumbnails as JPEG files, the s-th drawn by
  // `photo(s)` and `thumb(s)`.
  void WriteSources(int count, const std::function<adapters::Image(int)>& photo,
                    const std::function<adapters::Image(int)>& thumb) {
    source_count = count;
    for (int s = 0; s < count; ++s) {
      (void)b.fs->WriteBytes((sources / ("p" + std::to_string(s) + ".jpg")).string(),
                             testing::Encode(photo(s), "jpeg"));
      (void)b.fs->WriteBytes((sources / ("t" + std::to_string(s) + ".jpg")).string(),
                             testing::Encode(thumb(s), "jpeg"));
    }
  }
  // The source photo and thumbnail that photo `i` is a link of.
  std::filesystem::path SourcePhoto(int i) const { return sources / ("p" + std::to_string(i % source_count) + ".jpg"); }
  std::filesystem::path SourceThumb(int i) const { return sources / ("t" + std::to_string(i % source_count) + ".jpg"); }

  // Adds `count` photo rows in one library write, 2 000 to a batch; `make(i)`
  // gives the i-th row (and lays its files). False, with `error` set, when
  // the write fails.
  bool AddPhotos(int count, const std::function<models::PhotoInfo(int)>& make) {
    auto scope = b.lib.writes->Execute(Context(), {album}, "");
    if (!scope.ok()) {
      error = scope.error().Message();
      return false;
    }
    std::vector<models::PhotoInfo> batch;
    for (int i = 0; i < count; ++i) {
      batch.push_back(make(i));
      if (batch.size() < 2000 && i + 1 < count) continue;
      auto ids = b.photos->AddBatch(scope.value().ctx, batch);
      if (!ids.ok()) {
        error = ids.error().Message();
        (void)scope.value().close();
        return false;
      }
      batch.clear();
    }
    if (Error err = scope.value().close()) {
      error = err.Message();
      return false;
    }
    return true;
  }

  testing::BrowseLibrary b;
  std::filesystem::path sources;
  int source_count = 1;
  int64_t album = 0;
  std::string error;  // why the library could not be built; empty once it is
};

}  // namespace hollvane::bench
