/*
 * Runs the writer against a temporary folder and checks the live file and its backups by content.
 * The clock is the fixture's now_, which moves only when a test advances it, so backup names and
 * ages are predictable. Compression and pruning finish inside the Write call that rotated, so the
 * tests can look at the folder straight afterwards without waiting.
 */
#include "core/data/adapters/log/rotating_file_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "testing/gzip_files.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

namespace fs = std::filesystem;
using testing::Gunzip;
using namespace std::chrono_literals;

class RotatingFileWriterTest : public ::testing::Test {
 protected:
  RotatingFileOptions Options(int64_t max_bytes) {
    RotatingFileOptions o;
    o.path = dir_.path() / "app.log";
    o.max_bytes = max_bytes;
    // Captures the fixture, not the time, so a writer already built sees later changes to now_.
    o.now = [this] { return now_; };
    return o;
  }

  // Every file of the folder but the live one, sorted by name (= by time).
  std::vector<fs::path> Backups() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      if (e.path().filename() != "app.log") out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir dir_;
  // 2023-11-14 22:13:20 UTC, the time expected in the first test's backup name.
  Time now_ = FromUnixSeconds(1700000000);
};

TEST_F(RotatingFileWriterTest, RotatesBeforeAWriteThatWouldPassTheLimit) {
  RotatingFileWriter w(Options(100));
  // Each line comes to 42 bytes with its digit and newline, so two make 84 and still fit.
  const std::string line(40, 'a');
  ASSERT_EQ(w.Write(line + "1\n"), Error());
  ASSERT_EQ(w.Write(line + "2\n"), Error());
  EXPECT_TRUE(Backups().empty());
  ASSERT_EQ(w.Write(line + "3\n"), Error());  // 126 bytes would pass 100

  std::vector<fs::path> backups = Backups();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].filename(), "app-2023-11-14T22-13-20.000.log.gz");
  EXPECT_EQ(Gunzip(backups[0]), line + "1\n" + line + "2\n");
  EXPECT_EQ(testing::ReadFile(dir_.path() / "app.log"), line + "3\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() / "app.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RotatingFileWriterTest, KeepsTheFiveNewestBackups) {
  // A line is 7 bytes, so a second one would make 14 and each write after the first rotates.
  RotatingFileWriter w(Options(10));
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(w.Write("line " + std::to_string(i) + "\n"), Error());
    now_ += 1min;
  }
  // Seven rotations happened; the two oldest are gone.
  std::vector<fs::path> backups = Backups();
  ASSERT_EQ(backups.size(), 5u);
  for (size_t i = 0; i < backups.size(); ++i) {
    SCOPED_TRACE(backups[i].string());
    EXPECT_EQ(backups[i].extension(), ".gz");
    EXPECT_EQ(Gunzip(backups[i]), "line " + std::to_string(i + 2) + "\n");
  }
  EXPECT_EQ(testing::ReadFile(dir_.path() / "app.log"), "line 7\n");
}

TEST_F(RotatingFileWriterTest, RemovesBackupsOlderThanThirtyDays) {
  // Every line here is 9 bytes, so two exceed the limit of 10.
  RotatingFileWriter w(Options(10));
  ASSERT_EQ(w.Write("first  1\n"), Error());
  ASSERT_EQ(w.Write("second 2\n"), Error());  // rotation at t0
  now_ += 20 * 24h;
  ASSERT_EQ(w.Write("third  3\n"), Error());  // rotation at t0 + 20 days
  ASSERT_EQ(Backups().size(), 2u);
  now_ += 11 * 24h;
  ASSERT_EQ(w.Write("fourth 4\n"), Error());  // t0 + 31 days: the first backup is too old

  std::vector<fs::path> backups = Backups();
  ASSERT_EQ(backups.size(), 2u);
  // The backup named t0 held the first line. The one named t0 + 20 days is 11 days old at this
  // point and stays.
  EXPECT_EQ(Gunzip(backups[0]), "second 2\n");
  EXPECT_EQ(Gunzip(backups[1]), "third  3\n");
}

TEST_F(RotatingFileWriterTest, AFullFileFromAnEarlierRunIsRotatedFirst) {
  // 95 bytes are under the limit, but the 9 of the new line would make 104, so opening the file
  // already rotates it.
  dir_.Write("app.log", std::string(95, 'o'));
  RotatingFileWriter w(Options(100));
  ASSERT_EQ(w.Write("new line\n"), Error());
  std::vector<fs::path> backups = Backups();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(Gunzip(backups[0]), std::string(95, 'o'));
  EXPECT_EQ(testing::ReadFile(dir_.path() / "app.log"), "new line\n");
}

TEST_F(RotatingFileWriterTest, AWriteLargerThanTheLimitIsKeptWhole) {
  RotatingFileWriter w(Options(10));
  ASSERT_EQ(w.Write("a\n"), Error());
  const std::string big(50, 'b');
  // The 2 bytes present make this rotate; the 50 bytes then go into an empty file, where the limit
  // is not applied.
  ASSERT_EQ(w.Write(big), Error());
  EXPECT_EQ(testing::ReadFile(dir_.path() / "app.log"), big);
  ASSERT_EQ(Backups().size(), 1u);
  EXPECT_EQ(Gunzip(Backups()[0]), "a\n");
}

TEST_F(RotatingFileWriterTest, RotationsWithinOneMillisecondGetDistinctNames) {
  RotatingFileWriter w(Options(5));
  // The clock stands still, so all three rotations start from the same name and the later ones
  // must step on by a millisecond. By then the earlier backups are compressed, so the search has
  // to notice .gz names too.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(w.Write("xxxx" + std::to_string(i)), Error());
  std::vector<fs::path> backups = Backups();
  ASSERT_EQ(backups.size(), 3u);
  std::set<std::string> contents;
  for (const auto& b : backups) contents.insert(Gunzip(b));
  EXPECT_EQ(contents, (std::set<std::string>{"xxxx0", "xxxx1", "xxxx2"}));
}

TEST_F(RotatingFileWriterTest, WritesIntoAMissingFolderFailWithAnError) {
  RotatingFileOptions o = Options(100);
  // Opening creates the file but not its parent folder, so the first write fails.
  o.path = dir_.path() / "missing" / "app.log";
  RotatingFileWriter w(o);
  const Error err = w.Write("x\n");
  ASSERT_TRUE(static_cast<bool>(err));
  EXPECT_THAT(err.Message(), ::testing::HasSubstr("missing/app.log"));
}

}  // namespace
}  // namespace hollvane::adapters
