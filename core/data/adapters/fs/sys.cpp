/*
 * Opens, renames, reads and writes through Linux system calls, and makes random and hexadecimal
 * text. Descriptor functions report failure through errno, while RenameNoReplace turns errno into
 * an Error. OpenBeneathPath hands the whole path to the kernel and falls back to OpenBeneath for
 * each element when openat2 is missing. RandomDecimal and RandomBase32 both draw their bytes from
 * FillRandom.
 */
#include "core/data/adapters/fs/sys.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/name_resolution.h"

namespace hollvane::adapters::fs_internal {

int OpenBeneath(int dir_fd, const std::string& name, int flags, mode_t mode) {
  assert(!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..");
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
  // openat2 rejects a nonzero mode unless a file is being created. O_TMPFILE contains the
  // O_DIRECTORY bit, so the whole mask is compared; a plain folder open would otherwise count as
  // creating.
  how.mode = ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd = -1;
  // openat2 can give EAGAIN when a rename or mount elsewhere races with the lookup, so it is
  // retried like EINTR.
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, dir_fd, name.c_str(), &how, sizeof(how)));
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  if (fd >= 0 || errno != ENOSYS) return fd;
  // No openat2 (an old kernel or a sandbox filtering it): one name without
  // "/" and without "." or ".." cannot leave the folder, and O_NOFOLLOW
  // refuses the only link it could meet.
  do {
    fd = ::openat(dir_fd, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenBeneathPath(int dir_fd, const std::string& rel, int flags) {
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd = -1;
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, dir_fd, rel.c_str(), &how, sizeof(how)));
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  if (fd >= 0 || errno != ENOSYS) return fd;
  // Without openat2, one element at a time, each through OpenBeneath.
  UniqueFd current;
  // `at` only borrows a descriptor: first the caller's `dir_fd`, which stays open, then the folder
  // held by `current`.
  int at = dir_fd;
  size_t start = 0;
  while (true) {
    size_t slash = rel.find('/', start);
    bool last = slash == std::string::npos;
    std::string name = rel.substr(start, last ? std::string::npos : slash - start);
    // An empty name comes from an empty path or a leading, trailing or doubled "/". Refusing it
    // here also keeps the precondition that OpenBeneath asserts.
    if (name.empty() || name == "." || name == "..") {
      errno = EINVAL;
      return -1;
    }
    // Elements before the last must be folders, so a file or link in the middle of the path stops
    // the descent.
    int next = OpenBeneath(at, name, last ? flags : (O_RDONLY | O_DIRECTORY));
    if (next < 0) return -1;
    if (last) return next;
    // `next` was opened relative to the old folder, so that one may be replaced only now.
    current.reset(next);
    at = current.get();
    start = slash + 1;
  }
}

Error RenameNoReplace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  // The kernel checks and renames in one step; a separate existence check would leave a gap in
  // which `to` could appear.
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) != 0) {
    return PathErr("rename", from + " " + to, errno);
  }
  return Error();
}

ssize_t ReadFull(int fd, uint8_t* buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, buf + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // End of file is not an error: the count returned is then smaller than `size`, and 0 at once
    // for an empty file.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int WriteAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

UniqueFd OpenRegularForReading(const std::string& path) {
  Result<std::string> on_disk = ResolveNames(path);
  if (!on_disk.ok()) {
    // ResolveNames reports through its Result, so errno is set here for callers that read it.
    errno = ENOENT;
    return UniqueFd();
  }
  // O_NONBLOCK keeps the open itself from waiting for a writer on a pipe;
  // the type check below then refuses it before any read.
  UniqueFd fd(::open(on_disk->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fd;
  struct stat st;
  // The type is read from the open descriptor, not the path, so replacing the name meanwhile
  // cannot change which file was checked.
  if (::fstat(fd.get(), &st) != 0) return UniqueFd();
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return UniqueFd();
  }
  // Past the type check the flag is no longer needed; it is cleared so that the caller gets a
  // normal blocking descriptor.
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) (void)::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

std::optional<std::string> RealPath(const std::string& path) {
  // With a null buffer realpath allocates the result itself, which must go back through free.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

namespace {

void FillRandom(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    // getrandom may return fewer bytes than asked, hence the loop.
    ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // getrandom without flags only fails on an unsupported kernel; the
      // program cannot make safe names without it.
      assert(false && "getrandom failed");
      return;
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string RandomDecimal() {
  uint32_t value = 0;
  FillRandom(reinterpret_cast<uint8_t*>(&value), sizeof(value));
  // Not padded: the text has 1 to 10 digits, up to 4294967295.
  return std::to_string(value);
}

std::string RandomBase32(size_t bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::vector<uint8_t> raw(bytes);
  FillRandom(raw.data(), raw.size());
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t b : raw) {
    // At most 4 unused bits remain from earlier bytes, so 12 bits matter at once and older ones
    // may fall off the top.
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  // Leftover bits are padded with zeros on the right. The single byte 0xFF gives 31 ("7"), then
  // its last three bits become 11100, 28 ("4"), so the result is "74".
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

std::string HexLower(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '\0');
  for (size_t i = 0; i < size; ++i) {
    // High half first: 0xAB becomes "ab".
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}

}  // namespace hollvane::adapters::fs_internal
