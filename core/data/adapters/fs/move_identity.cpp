/*
 * Builds the identity of an open file or folder from its descriptor, so that two readings can be
 * compared field by field. Strict identity gathers fstat, statx and fstatfs results plus a digest
 * of the extended attributes, and gives up with ErrMoveUnsupported when the file system or kernel
 * can't supply what it requires. Lenient identity tries the strict one first and falls back on
 * that error alone, leaving out the digest. Both share one helper for the common fields. Nothing
 * is cached: the facts come from separate system calls, not from one atomic snapshot.
 */
#include "core/data/adapters/fs/move_identity.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/sha256.h"
#include "core/data/consts/errors.h"

namespace hollvane::adapters::fs_internal {
namespace {

// The kernel's struct statx. glibc 2.36's copy ends before stx_mnt_id, so
// the call goes through the system call with the kernel's layout.
struct KernelStatx {
  uint32_t stx_mask;
  uint32_t stx_blksize;
  uint64_t stx_attributes;
  uint32_t stx_nlink;
  uint32_t stx_uid;
  uint32_t stx_gid;
  uint16_t stx_mode;
  uint16_t pad1;
  uint64_t stx_ino;
  uint64_t stx_size;
  uint64_t stx_blocks;
  uint64_t stx_attributes_mask;
  struct {
    int64_t tv_sec;
    uint32_t tv_nsec;
    int32_t reserved;
  } stx_atime, stx_btime, stx_ctime, stx_mtime;
  uint32_t stx_rdev_major;
  uint32_t stx_rdev_minor;
  uint32_t stx_dev_major;
  uint32_t stx_dev_minor;
  uint64_t stx_mnt_id;
  uint64_t spare[13];
};
// The kernel writes a full 256-byte record through the pointer it is given, so a shorter struct
// would let it overrun the stack. The padding and spare fields count towards that size.
static_assert(sizeof(KernelStatx) == 256, "kernel statx layout");

constexpr uint32_t kStatxBasic = 0x7ffU;     // STATX_BASIC_STATS
constexpr uint32_t kStatxBtime = 0x800U;     // STATX_BTIME
constexpr uint32_t kStatxMountID = 0x1000U;  // STATX_MNT_ID

std::string Hex32(int32_t half) {
  char buf[16];
  if (half < 0) {
    // Widened to 64 bits before negating, since the lowest int32_t has no positive counterpart in
    // 32 bits; it prints as "-80000000".
    std::snprintf(buf, sizeof(buf), "-%x", static_cast<unsigned>(-static_cast<int64_t>(half)));
  } else {
    std::snprintf(buf, sizeof(buf), "%x", static_cast<unsigned>(half));
  }
  return buf;
}

int64_t Nanos(int64_t seconds, int64_t nanos) { return seconds * 1'000'000'000 + nanos; }

Result<struct statfs> StatFs(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return PathErr("statfs", "", errno);
  return fs;
}

std::string VolumeOf(const struct statfs& fs) {
  int32_t halves[2];
  static_assert(sizeof(halves) == sizeof(fs.f_fsid));
  // The fields of fsid_t have no portable name, so its bytes are copied out; the assertion above
  // keeps the two sizes equal.
  std::memcpy(halves, &fs.f_fsid, sizeof(halves));
  // Going through uint32_t stops sign extension where f_type is a signed 32-bit field: the Btrfs
  // number has its top bit set and would otherwise turn negative.
  return VolumeText(static_cast<int64_t>(static_cast<uint32_t>(fs.f_type)), halves[0], halves[1]);
}

// The fields both identities share.
models::MoveIdentity BaseIdentity(const struct stat& st, const StatxFacts& x, int64_t birth_s, uint32_t birth_ns) {
  models::MoveIdentity id;
  // Device 8:1, inode 42, born at 1700000000 s and 5 ns gives "8:1:42:1700000000:5". The birth
  // time tells a new file from a deleted one whose inode number it reuses.
  id.ID = std::to_string(x.DevMajor) + ":" + std::to_string(x.DevMinor) + ":" + std::to_string(x.Inode) + ":" +
          std::to_string(birth_s) + ":" + std::to_string(birth_ns);
  id.Device = MoveDeviceNumber(x.DevMajor, x.DevMinor);
  id.Inode = static_cast<int64_t>(x.Inode);
  id.Modified = Nanos(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  id.Changed = Nanos(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  id.Size = st.st_size;
  id.Mode = MoveModeWord(st.st_mode);
  return id;
}

std::string Owners(const StatxFacts& x) {
  return std::to_string(x.Uid) + ":" + std::to_string(x.Gid) + ":" + std::to_string(x.Attributes);
}

Result<struct stat> Fstat(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return PathErr("fstat", "", errno);
  return st;
}

}  // namespace

bool MoveFilesystemAccepted(int64_t type) { return type == kExtMagic || type == kXfsMagic || type == kBtrfsMagic; }

// Type 0xEF53 with halves 26 and -26 gives "ef53:[1a -1a]".
std::string VolumeText(int64_t type, int32_t id0, int32_t id1) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%llx", static_cast<unsigned long long>(type));
  return std::string(buf) + ":[" + Hex32(id0) + " " + Hex32(id1) + "]";
}

Result<std::string> MoveVolume(int fd) {
  HV_ASSIGN_OR_RETURN(struct statfs fs, StatFs(fd));
  if (!MoveFilesystemAccepted(static_cast<uint32_t>(fs.f_type))) return consts::ErrMoveUnsupported;
  return VolumeOf(fs);
}

uint32_t MoveModeWord(mode_t mode) {
  uint32_t word = mode & 0777;
  if (mode & S_ISVTX) word |= models::kMoveModeSticky;
  if (mode & S_ISGID) word |= models::kMoveModeSetgid;
  if (mode & S_ISUID) word |= models::kMoveModeSetuid;
  // The file type is a value within S_IFMT, not a set of independent bits, hence the switch. A
  // regular file adds no type bit, so 0100644 becomes plain 0644, while a character device carries
  // two.
  switch (mode & S_IFMT) {
    case S_IFREG: break;
    case S_IFDIR: word |= models::kMoveModeDir; break;
    case S_IFLNK: word |= models::kMoveModeSymlink; break;
    case S_IFBLK: word |= models::kMoveModeDevice; break;
    case S_IFCHR: word |= models::kMoveModeDevice | models::kMoveModeCharDevice; break;
    case S_IFIFO: word |= models::kMoveModeNamedPipe; break;
    case S_IFSOCK: word |= models::kMoveModeSocket; break;
    default: word |= models::kMoveModeIrregular; break;
  }
  return word;
}

int64_t MoveDeviceNumber(uint32_t major, uint32_t minor) {
  const uint64_t ma = major;
  const uint64_t mi = minor;
  // Low 8 bits of minor go to bits 0-7, low 12 of major to bits 8-19, the rest of minor from bit
  // 20 and the rest of major from bit 44. So 8:1 gives 0x801 and 259:300 gives 0x11032c. Both are
  // widened first, as the upper shifts would not fit in 32 bits.
  return static_cast<int64_t>((mi & 0xff) + ((ma & 0xfff) << 8) + ((mi & ~uint64_t{0xff}) << 12) +
                              ((ma & ~uint64_t{0xfff}) << 32));
}

Result<StatxFacts> StatxOf(int fd) {
  KernelStatx raw{};
  // With AT_EMPTY_PATH the empty path means the descriptor itself. The mask is only a request: the
  // kernel reports in stx_mask what it filled in, so callers must check Mask before relying on a
  // field.
  const long rc = ::syscall(SYS_statx, fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW,
                            kStatxBasic | kStatxBtime | kStatxMountID, &raw);
  if (rc != 0) return PathErr("statx", "", errno);
  StatxFacts f;
  f.Mask = raw.stx_mask;
  f.DevMajor = raw.stx_dev_major;
  f.DevMinor = raw.stx_dev_minor;
  f.Inode = raw.stx_ino;
  f.BirthSeconds = raw.stx_btime.tv_sec;
  f.BirthNanos = raw.stx_btime.tv_nsec;
  f.MountID = raw.stx_mnt_id;
  f.Uid = raw.stx_uid;
  f.Gid = raw.stx_gid;
  f.Attributes = raw.stx_attributes;
  return f;
}

Error RequireStrictFacts(const StatxFacts& facts) {
  const uint32_t wanted = kStatxBasic | kStatxBtime | kStatxMountID;
  // Every wanted bit must be present, so the masked value is compared with the whole set: 0x17ff
  // lacks the birth time and is refused.
  if ((facts.Mask & wanted) != wanted || facts.BirthSeconds == 0) return consts::ErrMoveUnsupported;
  return Error();
}

Result<std::string> MoveAttributes(int fd) {
  std::vector<char> list;
  while (true) {
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return PathErr("listxattr", "", errno);
    if (static_cast<size_t>(size) > kMaxXattrNames) return consts::ErrMoveUnsupported;
    list.resize(static_cast<size_t>(size));
    // A call with size 0 would ask for the length again instead of reading, and could return a
    // count with no bytes behind it if an attribute had just been added.
    ssize_t got = size == 0 ? 0 : ::flistxattr(fd, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return PathErr("listxattr", "", errno);  // ERANGE: the list grew; ask again
  }
  while (!list.empty() && list.back() == '\0') list.pop_back();
  std::vector<std::string> names;
  // Names are separated by NUL and the trailing ones are gone, so the last name ends at the end of
  // the list. For "user.a", NUL, "user.b" (13 bytes) start goes 0, 7, 14 and the loop stops.
  for (size_t start = 0; start <= list.size() && !list.empty();) {
    size_t end = std::find(list.begin() + start, list.end(), '\0') - list.begin();
    names.emplace_back(list.data() + start, end - start);
    start = end + 1;
  }
  // The listing order is up to the file system; sorting keeps the digest equal for equal
  // attributes.
  std::sort(names.begin(), names.end());

  Sha256 digest;
  std::vector<uint8_t> value;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    ssize_t got = 0;
    while (true) {
      ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
      // An attribute removed since the listing fails the whole digest rather than being skipped.
      if (size < 0) return PathErr("getxattr", name, errno);
      if (static_cast<size_t>(size) > kMaxXattrValue) return consts::ErrMoveUnsupported;
      value.resize(static_cast<size_t>(size));
      got = size == 0 ? 0 : ::fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (got >= 0) break;
      if (errno != ERANGE) return PathErr("getxattr", name, errno);
    }
    // The lengths fix where each name and value ends, so different sets can't feed the same bytes:
    // user.a holding "xy" is fed as "6:user.a:2:xy".
    const std::string head = std::to_string(name.size()) + ":" + name + ":" + std::to_string(got) + ":";
    digest.Update(reinterpret_cast<const uint8_t*>(head.data()), head.size());
    // Only the bytes actually read count: the value may have shrunk after its size was asked,
    // leaving the buffer longer than got.
    digest.Update(value.data(), static_cast<size_t>(got));
  }
  return digest.FinishHex();
}

Result<models::MoveIdentity> StrictMoveIdentity(int fd) {
  HV_ASSIGN_OR_RETURN(struct stat st, Fstat(fd));
  HV_ASSIGN_OR_RETURN(StatxFacts x, StatxOf(fd));
  HV_RETURN_IF_ERROR(RequireStrictFacts(x));
  HV_ASSIGN_OR_RETURN(std::string volume, MoveVolume(fd));
  HV_ASSIGN_OR_RETURN(std::string xattrs, MoveAttributes(fd));
  if (S_ISDIR(st.st_mode)) {
    int flags = 0;
    // A folder whose flags can't be read is refused just like a case-folding one, because its name
    // comparison is then unknown.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || (flags & kCaseFoldFlag) != 0) return consts::ErrMoveUnsupported;
  }
  models::MoveIdentity id = BaseIdentity(st, x, x.BirthSeconds, x.BirthNanos);
  // The mount id separates two mounts of the same file system, which share the volume text.
  id.Volume = volume + ":" + std::to_string(x.MountID);
  id.Metadata = Owners(x) + ":" + xattrs;
  return id;
}

Result<models::MoveIdentity> LenientMoveIdentity(int fd) {
  Result<models::MoveIdentity> strict = StrictMoveIdentity(fd);
  // Other errors, such as a failed read, are passed on; falling back on them would hide a real
  // failure behind a weaker identity.
  if (strict.ok() || !errors::Is(strict.error(), consts::ErrMoveUnsupported)) return strict;
  HV_ASSIGN_OR_RETURN(struct stat st, Fstat(fd));
  HV_ASSIGN_OR_RETURN(struct statfs fs, StatFs(fd));
  HV_ASSIGN_OR_RETURN(StatxFacts x, StatxOf(fd));
  if ((x.Mask & (kStatxBasic | kStatxMountID)) != (kStatxBasic | kStatxMountID)) return consts::ErrMoveUnsupported;
  // The strict attempt may have failed for another reason, such as the file system type, so a
  // reported birth time is still used.
  const bool born = (x.Mask & kStatxBtime) != 0;
  models::MoveIdentity id = BaseIdentity(st, x, born ? x.BirthSeconds : 0, born ? x.BirthNanos : 0);
  id.Volume = VolumeOf(fs) + ":" + std::to_string(x.MountID);
  // Without the digest this text differs from the strict form, so a strict and a lenient identity
  // of the same folder don't compare equal.
  id.Metadata = Owners(x);
  return id;
}

}  // namespace hollvane::adapters::fs_internal
