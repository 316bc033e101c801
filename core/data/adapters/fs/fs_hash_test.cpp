#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <thread>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/sys.h"
#include "testing/fs_privileges.h"
#include "testing/fs_tree.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

using hollvane::testing::MakeDirs;
using hollvane::testing::MakeFile;
using hollvane::testing::MakeSymlink;

std::string ReferenceSha256(const std::string& data) {
  uint8_t md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(data.data()), data.size(), md);
  return fs_internal::HexLower(md, sizeof(md));
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

class FsHashTest : public ::testing::Test {
 protected:
  std::string P(const std::string& rel) const { return tmp_.str() + "/" + rel; }
  std::optional<std::string> Hash(const std::string& rel) {
    std::optional<models::FileHash> h = fs_.FileHash(P(rel));
    if (!h) return std::nullopt;
    return h->str();
  }
  hollvane::testing::TempDir tmp_;
  FsAdapter fs_;
};

TEST_F(FsHashTest, KnownDigests) {
  MakeFile(P("empty"));
  MakeFile(P("abc"), "abc");
  EXPECT_EQ(Hash("empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(FsHashTest, FilesAroundTheBufferSize) {
  const size_t mib = HashBufPool::kBufferSize;
  for (size_t n : {mib - 1, mib, mib + 1, 3 * mib + 7}) {
    SCOPED_TRACE(n);
    std::string data = RandomBytes(n, static_cast<unsigned>(n));
    MakeFile(P("f"), data);
    std::optional<models::FileHash> h = fs_.FileHash(P("f"));
    ASSERT_TRUE(h.has_value());
    EXPECT_TRUE(h->Valid());
    EXPECT_EQ(h->str(), ReferenceSha256(data));
  }
}

TEST_F(FsHashTest, WhatCannotBeHashed) {
  MakeDirs(P("dir"));
  ASSERT_EQ(::mkfifo(P("pipe.jpg").c_str(), 0600), 0);  // would block a plain open
  MakeSymlink(P("gone"), P("dangling.jpg"));
  MakeFile(P("real.jpg"), "abc");
  MakeSymlink(P("real.jpg"), P("link.jpg"));
  EXPECT_EQ(Hash("dir"), std::nullopt);
  EXPECT_EQ(Hash("pipe.jpg"), std::nullopt);
  EXPECT_EQ(Hash("dangling.jpg"), std::nullopt);
  EXPECT_EQ(Hash("missing.jpg"), std::nullopt);
  EXPECT_EQ(Hash("link.jpg"), Hash("real.jpg"));  // links are followed

  MakeFile(P("secret.jpg"), "x");
  ASSERT_EQ(::chmod(P("secret.jpg").c_str(), 0), 0);
  hollvane::testing::WithoutFileOverride no_override;
  if (!hollvane::testing::ReadRefused(P("secret.jpg"))) GTEST_SKIP() << "permissions are not enforced here";
  EXPECT_EQ(Hash("secret.jpg"), std::nullopt);
}

TEST_F(FsHashTest, ReadFileGivesBytesHashAndFactsOfOneFile) {
  const std::string data = RandomBytes(HashBufPool::kBufferSize + 3, 5);
  MakeFile(P("a.jpg"), data);
  MakeSymlink(P("a.jpg"), P("link.jpg"));
  struct stat st;
  ASSERT_EQ(::stat(P("a.jpg").c_str(), &st), 0);
  for (const char* name : {"a.jpg", "link.jpg"}) {
    SCOPED_TRACE(name);
    Result<FileRead> read = fs_.ReadFile(P(name));
    ASSERT_TRUE(read.ok()) << read.error().Message();
    EXPECT_EQ(std::string(read->Bytes.begin(), read->Bytes.end()), data);
    EXPECT_EQ(read->Hash.str(), ReferenceSha256(data));
    EXPECT_EQ(read->Facts.Size, static_cast<int64_t>(data.size()));
    EXPECT_EQ(read->Facts.ModifiedNs, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);
  }
}

TEST_F(FsHashTest, ReadFileSaysWhyItCannot) {
  MakeDirs(P("dir"));
  ASSERT_EQ(::mkfifo(P("pipe.jpg").c_str(), 0600), 0);
  MakeFile(P("secret.jpg"), "x");
  ASSERT_EQ(::chmod(P("secret.jpg").c_str(), 0), 0);
  struct Case {
    const char* name;
    std::string want;
  } cases[] = {
      {"missing.jpg", "open " + P("missing.jpg") + ": no such file or directory"},
      {"dir", "open " + P("dir") + ": is a directory"},
      {"pipe.jpg", "open " + P("pipe.jpg") + ": invalid argument"},
      {"secret.jpg", "open " + P("secret.jpg") + ": permission denied"},
  };
  hollvane::testing::WithoutFileOverride no_override;
  const bool permissions_bite = hollvane::testing::ReadRefused(P("secret.jpg"));
  for (const Case& c : cases) {
    if (std::string(c.name) == "secret.jpg" && !permissions_bite) continue;
    SCOPED_TRACE(c.name);
    Result<FileRead> read = fs_.ReadFile(P(c.name));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().Message(), c.want);
  }
}

// A file's size decides before anything is read or allocated: one past the
// limit, or a sparse 40 GiB one that takes no disk, is refused by every
// whole-file read with its size and the limit; the rest of a scan needs no
// more memory for it than for a small photo.
TEST_F(FsHashTest, FilesAboveTheReadLimitAreRefusedBeforeTheyAreRead) {
  struct Case {
    const char* name;
    int64_t size;
    const char* shown;
  } cases[] = {
      {"limit+1.jpg", kMaxWholeFileBytes + 1, "512 MiB"},
      {"4g.jpg", int64_t{4} << 30, "4 GiB"},
      {"40g.jpg", int64_t{40} << 30, "40 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeFile(P(c.name));
    ASSERT_EQ(::truncate(P(c.name).c_str(), c.size), 0) << std::strerror(errno);
    const std::string want = P(c.name) + " is too large to read: " + c.shown + " (the limit is 512 MiB)";
    Result<FileRead> read = fs_.ReadFile(P(c.name));
    ASSERT_FALSE(read.ok());
    const auto* big = errors::As<FileTooLargeError>(read.error());
    ASSERT_NE(big, nullptr) << read.error().Message();
    EXPECT_EQ(big->Size, c.size);
    EXPECT_EQ(read.error().Message(), want);
    Result<FileRead> beneath = fs_.ReadFileIn(tmp_.str(), c.name);
    ASSERT_FALSE(beneath.ok());
    EXPECT_EQ(beneath.error().Message(), want);
    Result<std::vector<uint8_t>> bytes = fs_.ReadBytesIn(tmp_.str(), c.name);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().Message(), want);
  }
}

// A file rewritten over and over while it is read: every answer is one
// state of the file whole (its bytes, their hash and its size together):
// one of the versions, or a part-written one, which is what the file held
// at that moment; or the change is reported. Never a mix of two versions.
TEST_F(FsHashTest, ReadFileOfAChangingFileIsOneStateOrAnError) {
  const std::string small = RandomBytes(200 * 1024, 1), big = RandomBytes(3 * 1024 * 1024 + 5, 2);
  MakeFile(P("a.jpg"), small);
  std::atomic<bool> stop{false};
  std::atomic<int> rewrites{0};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // In place, as an editor saving over the file does.
      const std::string& next = i % 2 == 0 ? big : small;
      int fd = ::open(P("a.jpg").c_str(), O_WRONLY | O_TRUNC);
      if (fd < 0) continue;
      if (fs_internal::WriteAll(fd, reinterpret_cast<const uint8_t*>(next.data()), next.size()) != 0) {
        ADD_FAILURE() << "write: " << std::strerror(errno);
        break;
      }
      ::close(fd);
      ++rewrites;
      // File times move in clock ticks of a few milliseconds: rewrites
      // within one tick would look like none (and so would any tool's
      // check of size and time).
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto prefix_of = [](const std::string& got, const std::string& version) {
    return got.size() <= version.size() && version.compare(0, got.size(), got) == 0;
  };
  int reads = 0;
  for (; reads < 300 || (rewrites < 6 && reads < 1'000'000); ++reads) {
    Result<FileRead> read = fs_.ReadFile(P("a.jpg"));
    if (!read.ok()) {
      ASSERT_TRUE(errors::Is(read.error(), fs_errors::ErrFileChangedWhileRead)) << read.error().Message();
      continue;
    }
    const std::string got(read->Bytes.begin(), read->Bytes.end());
    ASSERT_TRUE(prefix_of(got, small) || prefix_of(got, big)) << "a mix of versions, " << got.size() << " bytes";
    ASSERT_EQ(read->Hash.str(), ReferenceSha256(got));
    ASSERT_EQ(read->Facts.Size, static_cast<int64_t>(got.size()));
  }
  stop = true;
  writer.join();
  EXPECT_GE(rewrites, 6);
}

// Buffers go back to the pool on every way out, and concurrent hashes each
// use their own.
TEST_F(FsHashTest, BufferPoolUnderConcurrency) {
  const int kThreads = 8;
  std::vector<std::string> data;
  for (int i = 0; i < kThreads; ++i) {
    data.push_back(RandomBytes(HashBufPool::kBufferSize * 2 + static_cast<size_t>(i), static_cast<unsigned>(i)));
    MakeFile(P("f" + std::to_string(i)), data.back());
  }
  EXPECT_EQ(Hash("missing"), std::nullopt);
  MakeDirs(P("dir"));
  EXPECT_EQ(Hash("dir"), std::nullopt);  // opened, then refused: the buffer still comes back
  EXPECT_LE(fs_.hash_buf_pool().Idle(), 1u);

  std::vector<std::string> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) got[i] = Hash("f" + std::to_string(i)).value_or("");
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(got[i], ReferenceSha256(data[i])) << i;
  EXPECT_GE(fs_.hash_buf_pool().Idle(), 1u);
  EXPECT_LE(fs_.hash_buf_pool().Idle(), static_cast<size_t>(kThreads));
}

TEST(HashBufPoolTest, ReusesOnlyBuffersOfFullSize) {
  HashBufPool pool;
  auto buf = pool.Take();
  ASSERT_GE(buf->size(), HashBufPool::kBufferSize);
  uint8_t* first = buf->data();
  pool.Give(std::move(buf));
  auto again = pool.Take();
  EXPECT_EQ(again->data(), first);
  pool.Give(std::make_unique<std::vector<uint8_t>>(16));
  auto fresh = pool.Take();
  EXPECT_GE(fresh->size(), HashBufPool::kBufferSize);
  EXPECT_EQ(pool.Idle(), 0u);
}

}  // namespace
}  // namespace hollvane::adapters
