// The photo viewer on the program's real services: a migrated SQLite file,
// an album folder of real JPEG files in a temp folder, the app's container
// and its start-up record. Rows are written with plain SQL. Header-only;
// tests that include it link the app layer.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/data/adapters/embedding_serializer_adapter.h"
#include "core/data/adapters/image_adapter.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/migrations/runner.h"
#include "services/desktop/app/startup_deps.h"
#include "services/desktop/widgets/photo_panel/model/photo_presenter.h"
#include "testing/app_container.h"
#include "testing/db_fixtures.h"
#include "testing/image_fixtures.h"
#include "testing/library_fixtures.h"
#include "testing/temp_dir.h"
#include "testing/ui_texts.h"

namespace hollvane::testing {

class ViewerWorld {
 public:
  ViewerWorld() {
    UseEnglishTexts();
    MigratedContainer app = NewMigratedContainer(dir_.path() / "library.db", log_);
    container_ = std::move(app.container);
    db_ = std::move(app.db);
    rows_ = std::make_unique<LibraryRows>(*db_);
    lib::BackgroundStarter saved = lib::StartInBackground;
    lib::StartInBackground = [](std::function<void()>) {};  // the keyring clean-up: no keyring here
    deps_ = app::NewBuildDeps(*container_)(Context::Background());
    lib::StartInBackground = saved;
    album_root_ = dir_.path() / "Family";
    std::filesystem::create_directories(album_root_);
    struct stat st {};
    ::stat(album_root_.c_str(), &st);
    album_ = rows_->Int(
        "INSERT INTO albums (path, title, dir_device, dir_inode, created_at) VALUES (?, 'Family', ?, ?, "
        "'2024-01-01T00:00:00Z') RETURNING id",
        {album_root_.string(), static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino)});
  }

  std::shared_ptr<widgets::photo_panel::PhotoPresenter> Presenter() const {
    return widgets::photo_panel::NewPhotoPresenter(deps_.Photos, deps_.Albums, deps_.Faces, deps_.People,
                                                   deps_.Suggest, deps_.ReadThumb, deps_.EnsureThumb, deps_.Fs);
  }

  // Writes `bytes` at the album's `rel` and records it as a photo of
  // w x h pixels (as stored); returns its id. Each file gets its own hash.
  int64_t Photo(const std::string& rel, const Bytes& bytes, int w, int h) {
    const std::filesystem::path path = album_root_ / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const size_t slash = rel.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash);
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    return rows_->Int(
        "INSERT INTO photos (album_id, rel_path, folder, filename, file_hash, width, height, faces_scanned_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, '2024-01-01T00:00:00Z') RETURNING id",
        {album_, rel, folder, name, HashOf(rel), w, h});
  }
  // A small gradient JPEG recorded at its size.
  int64_t Jpeg(const std::string& rel, int w = 40, int h = 30) {
    return Photo(rel, Encode(GradientImage(w, h), "jpeg"), w, h);
  }
  int64_t Person(const std::string& last, const std::string& first, const std::string& born = "",
                 const std::string& died = "") {
    return rows_->Int(
        "INSERT INTO people (last_name, first_name, born, died, created_at) VALUES (?, ?, ?, ?, "
        "'2024-01-01T00:00:00Z') RETURNING id",
        {last, first, born, died});
  }
  int64_t Face(int64_t photo, std::optional<int64_t> person, int x, int y, int w, int h,
               const models::Embedding& e = {}) {
    return rows_->Int(
        "INSERT INTO faces (photo_id, person_id, x, y, w, h, embedding, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, "
        "'2024-01-01T00:00:00Z') RETURNING id",
        {photo, person, x, y, w, h, adapters::EmbeddingSerializerAdapter().ToBlob(e)});
  }

  const app::Deps& deps() const { return deps_; }
  LibraryRows& rows() { return *rows_; }
  DbTestLog& log() { return log_; }
  int64_t album() const { return album_; }
  const std::filesystem::path& root() const { return album_root_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  // A distinct 64-digit hash per path.
  static std::string HashOf(const std::string& rel) {
    std::string hex = std::to_string(std::hash<std::string>{}(rel));
    hex.resize(64, '0');
    for (char& c : hex) c = "0123456789abcdef"[static_cast<unsigned char>(c) % 16];
    return hex;
  }

  TempDir dir_;
  DbTestLog log_;
  std::unique_ptr<app::Container> container_;
  std::shared_ptr<adapters::SqliteAdapter> db_;
  std::unique_ptr<LibraryRows> rows_;
  app::Deps deps_;
  std::filesystem::path album_root_;
  int64_t album_ = 0;
};

}  // namespace hollvane::testing
