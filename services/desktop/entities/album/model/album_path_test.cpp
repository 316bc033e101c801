/*
 * Checks AlbumPath against a table of titles, folders and expected names, from the album root to
 * nested folders.
 */
#include "services/desktop/entities/album/model/album_path.h"

#include <gtest/gtest.h>

namespace hollvane::entities::album {
namespace {

TEST(AlbumPathTest, NamesFoldersUnderTheTitle) {
  struct Case {
    const char* title;
    const char* folder;
    const char* want;
  };
  // The Cyrillic row shows that multi-byte text passes through unchanged; the last row keeps the
  // leading separator when the title is empty.
  const Case cases[] = {
      {"Summer", "", "Summer"},
      {"Summer", "2020", "Summer / 2020"},
      {"Summer", "2020/beach", "Summer / 2020 / beach"},
      {"Лето", "2020/пляж/день 1", "Лето / 2020 / пляж / день 1"},
      {"", "a/b", " / a / b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + "|" + c.folder);
    EXPECT_EQ(AlbumPath(c.title, models::RelPath(c.folder)), c.want);
  }
}

}  // namespace
}  // namespace hollvane::entities::album
