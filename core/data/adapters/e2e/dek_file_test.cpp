// DecryptObjectToFile: the destination changes only to the whole, proven
// plaintext, with the mode a user's file should have.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/e2e/stream.h"
#include "testing/e2e_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters::e2e {
namespace {

using models::Bytes;
using testing::KeyOf;
using testing::Outcome;
namespace fs = std::filesystem;

// The permission bits alone, without the file type, so results compare directly with values such
// as 0644. A file that cannot be examined gives 0.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The real file operations, with a step made to fail and the mode of the
// temporary file noted when the first plaintext reaches it.
class WatchedFS final : public IAtomicFS {
 public:
  // Names the one step to refuse; the other steps go to the real file system.
  std::string fail;  // "create", "sync", "mode", "rename"

  Result<std::unique_ptr<ITempFile>> CreateTemp(const std::string& folder, const std::string& pattern) override {
    if (fail == "create") return errors::New("no space for a name");
    HV_ASSIGN_OR_RETURN(std::unique_ptr<ITempFile> file, os_->CreateTemp(folder, pattern));
    // Noted before the file is moved into its wrapper, and kept so that tests can look at the name
    // after the file is gone.
    temp_name = file->Name();
    // The wrapper keeps a reference to this object, which must therefore outlive the temporary
    // file.
    return std::unique_ptr<ITempFile>(std::make_unique<Watched>(std::move(file), *this));
  }
  Error Remove(const std::string& path) override { return os_->Remove(path); }
  Error Rename(const std::string& from, const std::string& to) override {
    // By this step the temporary file is written, flushed and closed, so a refusal here tests the
    // removal of a complete plaintext file.
    if (fail == "rename") return errors::New("rename refused");
    return os_->Rename(from, to);
  }
  mode_t DestinationMode(const std::string& path) override { return os_->DestinationMode(path); }

  std::string temp_name;
  // Zero doubles as "not noted yet".
  mode_t mode_while_writing = 0;

 private:
  class Watched final : public ITempFile {
   public:
    Watched(std::unique_ptr<ITempFile> inner, WatchedFS& fs) : inner_(std::move(inner)), fs_(fs) {}
    const std::string& Name() const override { return inner_->Name(); }
    Error Write(std::span<const uint8_t> bytes) override {
      // Taken on the first write only, ahead of SetMode, so it shows the mode the file was created
      // with.
      if (fs_.mode_while_writing == 0) fs_.mode_while_writing = ModeOf(inner_->Name());
      return inner_->Write(bytes);
    }
    Error Sync() override { return fs_.fail == "sync" ? errors::New("sync failed") : inner_->Sync(); }
    Error SetMode(mode_t mode) override { return fs_.fail == "mode" ? errors::New("chmod failed") : inner_->SetMode(mode); }
    Error Close() override { return inner_->Close(); }

   private:
    std::unique_ptr<ITempFile> inner_;
    WatchedFS& fs_;
  };

  std::shared_ptr<IAtomicFS> os_ = NewOsAtomicFS();
};

class DekFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mode of a new file depends on the umask, which belongs to the whole process. With 022 it
    // is 0666 less 022, or 0644, on any machine; TearDown puts the old value back.
    old_umask_ = ::umask(022);
    fs_ = std::make_shared<WatchedFS>();
    auto dek = NewDekAdapter("hollvane", "HLVN", primitives::SystemRandom(), fs_);
    ASSERT_TRUE(dek.ok());
    dek_ = *dek;
    // Three chunks of 65536, 65536 and 18928 bytes, so damage at the end is met only after two
    // good chunks have been written.
    Bytes plain(150000);
    // 253 does not divide the chunk size: the second chunk starts at 9 and the third at 18, so
    // misplaced chunks would show in a comparison.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i % 253);
    plain_ = plain;
    BytesSink w(object_);
    SpanSource r(plain_);
    ASSERT_FALSE(dek_->EncryptObject(w, key_, r, static_cast<int64_t>(plain_.size())));
  }
  void TearDown() override { ::umask(old_umask_); }

  // Declares the object's real size, so a length mismatch is not what fails.
  std::string Restore(const fs::path& dest, const Bytes& object) {
    SpanSource r(object);
    return Outcome(dek_->DecryptObjectToFile(dest.string(), key_, r, static_cast<int64_t>(object.size())));
  }
  // Names in the folder other than `keep`.
  std::vector<std::string> Others(const fs::path& keep) {
    // The iterator also returns names that begin with a dot, so a leftover temporary file is seen.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      if (e.path() != keep) out.push_back(e.path().filename().string());
    }
    return out;
  }

  testing::TempDir dir_;
  std::shared_ptr<WatchedFS> fs_;
  std::shared_ptr<IDekAdapter> dek_;
  const models::Key key_ = KeyOf(0x46);
  Bytes plain_;
  Bytes object_;
  mode_t old_umask_ = 0;
};

TEST_F(DekFileTest, ANewFileGetsTheUsualModeWhileTheTemporaryFileIsPrivate) {
  const fs::path dest = dir_.path() / "photo.jpg";
  EXPECT_EQ(Restore(dest, object_), "ok");
  EXPECT_EQ(testing::ReadFile(dest), std::string(plain_.begin(), plain_.end()));
  // Regression: the private mode of the temporary file used to stay on the
  // restored file.
  EXPECT_EQ(ModeOf(dest), 0644u);
  // While plaintext is being written, only the owner may read it; the usual mode comes afterwards.
  EXPECT_EQ(fs_->mode_while_writing, 0600u);
  EXPECT_EQ(fs::path(fs_->temp_name).parent_path(), dir_.path());
  EXPECT_TRUE(fs::path(fs_->temp_name).filename().string().starts_with(".photo.jpg.e2e-"));
  EXPECT_TRUE(Others(dest).empty());
}

// 0640 is neither the temporary file's 0600 nor the 0644 of a new file, so it can only have come
// from the file replaced.
TEST_F(DekFileTest, AReplacedFileKeepsItsMode) {
  const fs::path dest = dir_.path() / "photo.jpg";
  dir_.Write("photo.jpg", "old content");
  ASSERT_EQ(::chmod(dest.c_str(), 0640), 0);
  EXPECT_EQ(Restore(dest, object_), "ok");
  EXPECT_EQ(testing::ReadFile(dest).size(), plain_.size());
  EXPECT_EQ(ModeOf(dest), 0640u);
}

// Each failure is run with and without a file at the destination, since one must survive unchanged
// and the other must not appear.
TEST_F(DekFileTest, AnyFailureLeavesTheDestinationAsItWasAndNoTemporaryFile) {
  Bytes last_damaged = object_;
  last_damaged[object_.size() - 1] ^= 1;
  // The shortened size is also the one declared, so the last chunk's authentication fails and not
  // the length check.
  Bytes truncated(object_.begin(), object_.end() - 5);
  struct Case {
    const char* name;
    std::string fail;
    const Bytes& object;
    bool wrong_key;
    std::string want;
  };
  const Case cases[] = {
      {"wrong key", "", object_, true, "auth:object"},
      {"last chunk damaged after two good ones", "", last_damaged, false, "auth:object"},
      {"cut short", "", truncated, false, "auth:object"},
      {"no temporary file", "create", object_, false, "no space for a name"},
      {"mode refused", "mode", object_, false, "chmod failed"},
      {"sync fails", "sync", object_, false, "sync failed"},
      {"rename refused", "rename", object_, false, "rename refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool existing : {false, true}) {
      SCOPED_TRACE(existing ? "over an existing file" : "no file before");
      const fs::path dest = dir_.path() / "photo.jpg";
      // The round before may have left its file here, and the first pass needs an empty
      // destination.
      fs::remove(dest);
      if (existing) {
        dir_.Write("photo.jpg", "the user's photo");
        // An unusual mode, so a destination that was replaced or had its mode changed would be
        // noticed.
        ASSERT_EQ(::chmod(dest.c_str(), 0604), 0);
      }
      // The adapter shares this object, so the setting takes effect on its next call.
      fs_->fail = c.fail;
      SpanSource r(c.object);
      const models::Key key = c.wrong_key ? KeyOf(0x47) : key_;
      EXPECT_EQ(Outcome(dek_->DecryptObjectToFile(dest.string(), key, r, static_cast<int64_t>(c.object.size()))),
                c.want);
      if (existing) {
        EXPECT_EQ(testing::ReadFile(dest), "the user's photo");
        EXPECT_EQ(ModeOf(dest), 0604u);
      } else {
        EXPECT_FALSE(fs::exists(dest));
      }
      EXPECT_TRUE(Others(dest).empty());
    }
  }
}

}  // namespace
}  // namespace hollvane::adapters::e2e
