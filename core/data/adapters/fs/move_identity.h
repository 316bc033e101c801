// What the journaled move knows about one open file or folder: its volume,
// its identity (MoveIdentity) and the digest of its extended attributes.
// Internal to the fs adapter; Linux only (statx, fstatfs, flistxattr,
// FS_IOC_GETFLAGS).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "core/data/models/library_move.h"
#include "core/lib/result.h"

namespace hollvane::adapters::fs_internal {

// File-system types a move accepts: ext2/3/4, XFS, Btrfs.
inline constexpr int64_t kExtMagic = 0xEF53;
inline constexpr int64_t kXfsMagic = 0x58465342;
inline constexpr int64_t kBtrfsMagic = 0x9123683E;
bool MoveFilesystemAccepted(int64_t type);

// Folders whose names compare without regard to case carry this inode flag.
inline constexpr long kCaseFoldFlag = 0x40000000;
// Extended attributes the digest reads at most.
inline constexpr size_t kMaxXattrNames = size_t{1} << 20;
inline constexpr size_t kMaxXattrValue = size_t{16} << 20;

// "<type>:[<id0> <id1>]": the file-system type and id in lower-case hex,
// the id as two signed 32-bit halves ("-1a" for a negative one).
std::string VolumeText(int64_t type, int32_t id0, int32_t id1);
// The volume text of the open file; consts::ErrMoveUnsupported unless the
// file system is an accepted one.
Result<std::string> MoveVolume(int fd);

// The mode word of MoveIdentity for a platform st_mode.
uint32_t MoveModeWord(mode_t mode);
// A device number from major and minor in the Linux makedev encoding.
int64_t MoveDeviceNumber(uint32_t major, uint32_t minor);

// What the extended status reported, as the identity needs it.
struct StatxFacts {
  uint32_t Mask = 0;  // which fields were reported (STATX_*)
  uint32_t DevMajor = 0;
  uint32_t DevMinor = 0;
  uint64_t Inode = 0;
  int64_t BirthSeconds = 0;
  uint32_t BirthNanos = 0;
  uint64_t MountID = 0;
  uint32_t Uid = 0;
  uint32_t Gid = 0;
  uint64_t Attributes = 0;
};
// Reads the extended status of the open file itself.
Result<StatxFacts> StatxOf(int fd);

// The strict identity's own checks: basic fields, birth time and mount id
// reported, and a birth time that is not 0 seconds; consts::ErrMoveUnsupported
// otherwise.
Error RequireStrictFacts(const StatxFacts& facts);

// SHA-256 over every extended attribute, names in byte order, each fed as
// "<name length>:<name>:<value length>:" and the value; lower-case hex.
Result<std::string> MoveAttributes(int fd);

// The strict identity of an open file or folder (the album folder and
// everything below it).
Result<models::MoveIdentity> StrictMoveIdentity(int fd);
// The identity of a folder above the album folder, which may live on any
// file system: the strict one when it can be had, else one without the
// attribute digest and with a birth time of 0 when none is reported.
Result<models::MoveIdentity> LenientMoveIdentity(int fd);

}  // namespace hollvane::adapters::fs_internal
