// Thin wrappers over the Linux calls the adapter needs beyond POSIX, and
// small helpers shared by its files. Internal to the adapter.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/data/adapters/fs/unique_fd.h"
#include "core/data/models/file_facts.h"
#include "core/lib/error.h"

namespace hollvane::adapters::fs_internal {

// Same device and inode.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The facts a rescan compares, from one status record.
inline models::FileFacts FactsOfStat(const struct stat& st) {
  return {static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// Opens the single name `name` (no "/", not "." or "..") below the open
// folder `dir_fd` without following any symbolic link and without leaving
// the folder: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS |
// RESOLVE_NO_MAGICLINKS. On kernels without openat2 the same guarantee for a
// single name comes from openat with O_NOFOLLOW. O_CLOEXEC is always added.
// Returns -1 with errno set on failure.
int OpenBeneath(int dir_fd, const std::string& name, int flags, mode_t mode = 0);

// Opens the relative path `rel` ("a/b/c", no "." or ".." elements) below
// `dir_fd` with the same guarantees as OpenBeneath, for every element.
int OpenBeneathPath(int dir_fd, const std::string& rel, int flags);

// Renames `from` in folder `from_dir` to `to` in folder `to_dir` only when
// `to` does not exist (renameat2 with RENAME_NOREPLACE); fails with EEXIST
// and changes nothing otherwise.
Error RenameNoReplace(int from_dir, const std::string& from, int to_dir, const std::string& to);

// Reads from `fd` into `buf` until full, end of file or error, retrying on
// EINTR. Returns the bytes read, or -1 with errno set.
ssize_t ReadFull(int fd, uint8_t* buf, size_t size);
// Writes all of `size` bytes, retrying on EINTR and short writes. 0, or -1
// with errno set.
int WriteAll(int fd, const uint8_t* data, size_t size);

// Opens a regular file read-only following links, without blocking on a
// pipe or device: anything but a regular file fails (EINVAL for a special
// file, EISDIR for a folder). The path opens by name resolution
// (name_resolution.h); an ambiguous one fails with ENOENT.
UniqueFd OpenRegularForReading(const std::string& path);

// `path` with every link resolved (realpath); nothing when it cannot be.
std::optional<std::string> RealPath(const std::string& path);

// A decimal random number for temporary names (not secret).
std::string RandomDecimal();
// `bytes` bytes from the kernel's cryptographic random source, as RFC 4648
// base32 text (A-Z, 2-7) without padding.
std::string RandomBase32(size_t bytes);

// Lower-case hexadecimal.
std::string HexLower(const uint8_t* data, size_t size);

}  // namespace hollvane::adapters::fs_internal
