#include "core/data/adapters/db/new_database_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

namespace fs = std::filesystem;

// A first run takes away only the files it made: the database, while it is
// still the very file it made, with the companions that were absent then.
// A file another process made in its place (at the same path, a file of its
// own), and whatever was there before, stay.
TEST(NewDatabaseFilesTest, OnlyTheFilesThisProcessMadeAreTakenAway) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> meanwhile;  // after the creation, before the removal
    bool removed;
  };
  const Case cases[] = {
      {"still the file it made", [](const std::string&) {}, true},
      {"another process's file in its place",
       [](const std::string& path) {
         std::ofstream(path + ".other") << "the other start's library";
         fs::rename(path + ".other", path);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = (dir.path() / "hollvane.db").string();
    std::ofstream(path + "-journal") << "there before";
    Result<NewDatabaseFiles> made = NewDatabaseFiles::Create(path);
    ASSERT_TRUE(made.ok()) << made.error().Message();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "made private from the start";
    Result<NewDatabaseFiles> again = NewDatabaseFiles::Create(path);
    ASSERT_FALSE(again.ok()) << "a second creation replaced the file";
    EXPECT_TRUE(errors::Is(again.error(), NewDatabaseFiles::ErrMadeElsewhere)) << again.error().Message();
    ASSERT_TRUE(NewDatabaseFiles::MadeHere(path).has_value());

    c.meanwhile(path);
    std::ofstream(path + "-wal") << "the engine's";
    EXPECT_EQ(NewDatabaseFiles::MadeHere(path).has_value(), c.removed);
    made->Remove();
    EXPECT_EQ(fs::exists(path), !c.removed);
    EXPECT_EQ(fs::exists(path + "-wal"), !c.removed);
    EXPECT_TRUE(fs::exists(path + "-journal")) << "a file that was there before was taken away";
    EXPECT_FALSE(NewDatabaseFiles::MadeHere(path).has_value()) << "still remembered after its removal";
  }
}

}  // namespace
}  // namespace hollvane::adapters
