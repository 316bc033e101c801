#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <thread>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/sys.h"
#include "testing/fs_privileges.h"
#include "testing/fs_tree.h"
#include "testing/process_usage.h"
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

// SHA-256 of `n` zero bytes, as a sparse file of that size holds.
std::string ZerosSha256(int64_t n) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  const std::vector<uint8_t> zeros(1 << 20);
  for (int64_t left = n; left > 0; left -= static_cast<int64_t>(zeros.size())) {
    EVP_DigestUpdate(ctx.get(), zeros.data(), static_cast<size_t>(std::min<int64_t>(left, zeros.size())));
  }
  uint8_t md[SHA256_DIGEST_LENGTH];
  EVP_DigestFinal_ex(ctx.get(), md, nullptr);
  return fs_internal::HexLower(md, sizeof(md));
}

// The whole open file, read by position as a look must read it.
std::string ReadByPosition(int fd) {
  std::string out;
  char buf[1 << 16];
  for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()))) > 0;) out.append(buf, n);
  return out;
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

TEST_F(FsHashTest, ReadFileShowsTheOpenFileToTheLookThenGivesItsHashAndFacts) {
  const std::string data = RandomBytes(HashBufPool::kBufferSize + 3, 5);
  MakeFile(P("a.jpg"), data);
  MakeSymlink(P("a.jpg"), P("link.jpg"));
  struct stat st;
  ASSERT_EQ(::stat(P("a.jpg").c_str(), &st), 0);
  for (const char* name : {"a.jpg", "link.jpg"}) {
    SCOPED_TRACE(name);
    std::string seen;
    Result<FileRead> read = fs_.ReadFile(P(name), [&](int fd) {
      seen = ReadByPosition(fd);
      return Error();
    });
    ASSERT_TRUE(read.ok()) << read.error().Message();
    EXPECT_TRUE(seen == data) << "the look saw another file";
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
    Result<FileRead> read = fs_.ReadFile(P(c.name), {});
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().Message(), c.want);
  }
}

// A file is hashed in pieces read from the file itself, whatever its size:
// a 600 MB one (sparse, so it takes no disk) costs no more memory than one
// piece. A look that refuses a file ends the read before any of it is
// hashed: a sparse 40 GiB one is not read through.
TEST_F(FsHashTest, ReadFileHoldsOnePieceOfAnyFileAndHashesNothingALookRefuses) {
  constexpr int64_t kBig = 600'000'000;
  MakeFile(P("big.tif"));
  ASSERT_EQ(::truncate(P("big.tif").c_str(), kBig), 0) << std::strerror(errno);
  if (!hollvane::testing::ResetPeakResident()) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  const uint64_t resident = hollvane::testing::PeakResidentBytes();
  Result<FileRead> big = fs_.ReadFileIn(tmp_.str(), "big.tif", {});
  const uint64_t grown = hollvane::testing::PeakResidentBytes() - resident;
  ASSERT_TRUE(big.ok()) << big.error().Message();
  EXPECT_EQ(big->Hash.str(), ZerosSha256(kBig));
  EXPECT_EQ(big->Facts.Size, kBig);
  EXPECT_LT(grown, uint64_t{16} << 20) << "the hash held " << (grown >> 20) << " MiB";

  MakeFile(P("40g.jpg"));
  ASSERT_EQ(::truncate(P("40g.jpg").c_str(), int64_t{40} << 30), 0) << std::strerror(errno);
  const Error refused = errors::New("not an image");
  for (const bool beneath : {false, true}) {
    SCOPED_TRACE(beneath ? "ReadFileIn" : "ReadFile");
    int looks = 0;
    const FileLook look = [&](int fd) {
      ++looks;
      char head[16];
      EXPECT_EQ(::pread(fd, head, sizeof head, 0), static_cast<ssize_t>(sizeof head));
      return refused;
    };
    const uint64_t read_before = hollvane::testing::BytesReadSoFar();
    Result<FileRead> read = beneath ? fs_.ReadFileIn(tmp_.str(), "40g.jpg", look) : fs_.ReadFile(P("40g.jpg"), look);
    const uint64_t read_bytes = hollvane::testing::BytesReadSoFar() - read_before;
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(errors::Is(read.error(), refused)) << read.error().Message();
    EXPECT_EQ(looks, 1);
    EXPECT_LT(read_bytes, uint64_t{1} << 20) << "the refused file was read";
  }
}

// A file rewritten over and over while it is read: every answer is one
// state of the file whole (what the look saw, the hash and the size together):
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
    // What the look sees (the image adapter measuring the photo) must be
    // the version that is hashed.
    std::string got;
    Result<FileRead> read = fs_.ReadFile(P("a.jpg"), [&](int fd) {
      got = ReadByPosition(fd);
      return Error();
    });
    if (!read.ok()) {
      ASSERT_TRUE(errors::Is(read.error(), fs_errors::ErrFileChangedWhileRead)) << read.error().Message();
      continue;
    }
    ASSERT_TRUE(prefix_of(got, small) || prefix_of(got, big)) << "a mix of versions, " << got.size() << " bytes";
    ASSERT_EQ(read->Hash.str(), ReferenceSha256(got)) << "the look and the hash saw two versions";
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
