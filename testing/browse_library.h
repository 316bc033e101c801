// The album browser's read side over real components, for presenter tests: a
// migrated SQLite file (PeopleLibrary), the album, subfolder, photo and
// app-state repositories, the verify use case and the real thumbnail use
// cases writing into a temp folder, plus helpers that write album, folder
// and photo rows with plain SQL. Header only; each helper fails the current
// test on an error.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/image_adapter.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/usecases/library/album_verify_use_case.h"
#include "core/usecases/library/photo_thumbnail_use_case.h"
#include "testing/people_fixtures.h"

namespace hollvane::testing {

// How a photo row is written.
struct BrowsePhotoRow {
  bool missing = false;
  bool faces_scanned = true;
};

struct BrowseLibrary {
  BrowseLibrary() {
    std::filesystem::create_directories(albums_dir());
    albums = std::make_shared<repositories::AlbumRepository>(lib.checked, lib.db, lib.clock);
    subfolders = std::make_shared<repositories::AlbumSubFoldersRepository>(lib.checked);
    photos = std::make_shared<repositories::PhotoRepository>(lib.checked, lib.clock, fs);
    state = std::make_shared<repositories::AppStateRepository>(lib.db, lib.clock);
    verify = std::make_shared<usecases::AlbumVerifyUseCase>(albums, fs, lib.log.logger());
    read_thumb = std::make_shared<usecases::PhotoThumbnailReadUseCase>(fs, thumbs_dir().string());
    ensure_thumb = std::make_shared<usecases::PhotoThumbnailEnsureUseCase>(
        fs, std::make_shared<adapters::ImageAdapter>(), read_thumb);
  }

  std::filesystem::path albums_dir() const { return lib.dir.path() / "albums"; }
  std::filesystem::path thumbs_dir() const { return lib.dir.path() / "thumbnails"; }

  // An album whose folder is albums_dir()/<folder>, created on disk.
  int64_t Album(const std::string& title, const std::string& folder = "") {
    const std::filesystem::path path = albums_dir() / (folder.empty() ? title : folder);
    std::filesystem::create_directories(path);
    int64_t id = lib.rows->Album(path.string());
    lib.rows->Exec("UPDATE albums SET title = ? WHERE id = ?", {title, id});
    return id;
  }
  std::string AlbumPath(int64_t album) {
    std::string path;
    Error err = lib.db->Row(Context(), "SELECT path FROM albums WHERE id = ?", {album}, {&path});
    EXPECT_FALSE(err) << err.Message();
    return path;
  }
  int64_t Folder(int64_t album, const std::string& rel_path) {
    return lib.rows->Int("INSERT INTO album_subfolders (album_id, rel_path) VALUES (?, ?) RETURNING id",
                         {album, rel_path});
  }

  // A photo row with a hash of its own (so thumbnails never coincide).
  int64_t Photo(int64_t album, const std::string& rel_path, BrowsePhotoRow row = {}) {
    int64_t id = lib.rows->Photo(album, rel_path, row.missing);
    char hash[65];
    std::snprintf(hash, sizeof hash, "%064llx", static_cast<unsigned long long>(id));
    lib.rows->Exec("UPDATE photos SET file_hash = ?, faces_scanned_at = ? WHERE id = ?",
                   {std::string(hash),
                    row.faces_scanned ? adapters::DbValue("2024-01-02T00:00:00Z") : adapters::DbValue(), id});
    return id;
  }
  int64_t Face(int64_t photo, bool named) {
    std::optional<int64_t> person;
    if (named) person = lib.rows->Person("Ivanov", "Ivan" + std::to_string(++people_));
    return lib.rows->Face(photo, person);
  }

  PeopleLibrary lib;
  std::shared_ptr<adapters::IFsAdapter> fs = adapters::NewFsAdapter();
  std::shared_ptr<repositories::AlbumRepository> albums;
  std::shared_ptr<repositories::AlbumSubFoldersRepository> subfolders;
  std::shared_ptr<repositories::PhotoRepository> photos;
  std::shared_ptr<repositories::AppStateRepository> state;
  std::shared_ptr<usecases::AlbumVerifyUseCase> verify;
  std::shared_ptr<usecases::PhotoThumbnailReadUseCase> read_thumb;
  std::shared_ptr<usecases::PhotoThumbnailEnsureUseCase> ensure_thumb;

 private:
  int people_ = 0;
};

}  // namespace hollvane::testing
