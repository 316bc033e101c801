// Library rows for tests that need albums, photos, subfolders, exclusions and
// faces without the repositories that normally write them: plain SQL on the
// migrated schema, through the plain adapter, with the scope row opened for
// the move operation (or none) so that the schema's admission triggers let
// the rows in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/data/adapters/db/db_adapter.h"

namespace hollvane::testing {

// The inserts that return an id read it back through last_insert_rowid(), which SQLite keeps per
// connection, so the insert and the read have to reach the same connection with no other insert in
// between. The adapter is held by reference and must outlive this object.
class LibraryRows {
 public:
  explicit LibraryRows(adapters::IDbAdapter& db) : db_(db) {}

  int64_t Album(const std::string& path, std::optional<int64_t> device, std::optional<int64_t> inode) {
    Exec("INSERT INTO albums (path, title, dir_device, dir_inode, created_at)"
         " VALUES (?, 'album', ?, ?, '2024-01-01T00:00:00Z')",
         {path, device, inode});
    return LastID();
  }
  int64_t Photo(int64_t album, const std::string& rel, const std::string& hash = "h") {
    // Splits at the last slash: "trip/day1/beach.jpg" gives the folder "trip/day1" and the name
    // "beach.jpg", while "other.jpg" gives an empty folder.
    const size_t slash = rel.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash);
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    Exec("INSERT INTO photos (album_id, rel_path, folder, filename, file_hash) VALUES (?, ?, ?, ?, ?)",
         {album, rel, folder, name, hash});
    return LastID();
  }
  int64_t Folder(int64_t album, const std::string& rel) {
    Exec("INSERT INTO album_subfolders (album_id, rel_path) VALUES (?, ?)", {album, rel});
    return LastID();
  }
  void Exclusion(int64_t album, const std::string& rel, bool subtree) {
    Exec("INSERT INTO library_exclusions (album_id, rel_path, subtree) VALUES (?, ?, ?)", {album, rel, subtree});
  }
  int64_t Person(const std::string& name) {
    Exec("INSERT INTO people (first_name, created_at) VALUES (?, '2024-01-01T00:00:00Z')", {name});
    return LastID();
  }
  int64_t Face(int64_t photo, std::optional<int64_t> person) {
    Exec("INSERT INTO faces (photo_id, person_id, x, y, w, h, embedding, created_at)"
         " VALUES (?, ?, 1, 2, 3, 4, x'00', '2024-01-01T00:00:00Z')",
         {photo, person});
    return LastID();
  }
  void MarkMissing(int64_t photo) {
    Exec("UPDATE photos SET missing_since = '2024-02-02T00:00:00Z' WHERE id = ?", {photo});
  }

  // ASSERT_FALSE returns from Exec alone: after a failed statement the test is marked failed, but
  // the calling method still runs on to its LastID().
  void Exec(const std::string& sql, adapters::DbArgs args = {}) {
    Error err = db_.Execute(Context(), sql, args);
    ASSERT_FALSE(err) << sql << ": " << err.Message();
  }
  // Starts at -1 so that a read that stores nothing is not mistaken for a count of 0.
  int64_t Int(const std::string& sql, adapters::DbArgs args = {}) {
    int64_t n = -1;
    Error err = db_.Row(Context(), sql, args, {&n});
    EXPECT_FALSE(err) << sql << ": " << err.Message();
    return n;
  }
  // A NULL column comes back as "<null>", which keeps it apart from an empty string in
  // comparisons.
  std::string Text(const std::string& sql, adapters::DbArgs args = {}) {
    std::optional<std::string> s;
    Error err = db_.Row(Context(), sql, args, {&s});
    EXPECT_FALSE(err) << sql << ": " << err.Message();
    return s.value_or("<null>");
  }

 private:
  int64_t LastID() { return Int("SELECT last_insert_rowid()"); }
  adapters::IDbAdapter& db_;
};

}  // namespace hollvane::testing
