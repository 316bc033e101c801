/*
 * Ties a -wal to its library file through one row of app_state, and judges a -wal found beside a
 * file. WriteLibraryStamp puts the -wal's salts into that row, ReadLibraryStamp fetches it and has
 * ParseLibraryStamp split it, and ReadWalHeader takes the salts from the bytes on disk, without
 * the engine. JudgeWal compares these results and touches neither database nor disk. Both sides
 * spell the salts as 16 lowercase digits, since they are compared as strings.
 */
#include "core/data/adapters/db/library_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/data/adapters/db/untouched_reader.h"

namespace hollvane::adapters::sqlite {
namespace {

constexpr size_t kIdentityDigits = 32;
constexpr size_t kMarkDigits = 16;
constexpr size_t kMaxMarks = 2;
constexpr size_t kWalHeaderBytes = 32;
constexpr size_t kFrameHeaderBytes = 24;

bool LowerHex(std::string_view s, size_t digits) {
  return s.size() == digits &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

uint32_t BigEndian32(const unsigned char* p) {
  // Each byte is widened before its shift: an unsigned char would promote to int, where 0x80 << 24
  // does not fit. The bytes 00 00 10 00 give 4096.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The identity is made by the first stamp; every later one keeps it, puts
// its log and a new mark in, and keeps the mark it replaces as the previous
// one. Columns 34 to 49 hold the log, 51 to 66 the mark.
constexpr const char* kStampSql =
    "INSERT INTO app_state (key, value, updated_at) VALUES ('library_identity', "
    "lower(hex(randomblob(16))) || ' ' || ?1 || ' ' || lower(hex(randomblob(8))), "
    "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')) "
    "ON CONFLICT (key) DO UPDATE SET "
    "value = substr(app_state.value, 1, 32) || ' ' || ?1 || ' ' || lower(hex(randomblob(8))) || ' ' || "
    "substr(app_state.value, 51, 16), "
    "updated_at = excluded.updated_at "
    "WHERE substr(app_state.value, 34, 16) IS NOT ?1";

}  // namespace

std::optional<LibraryStamp> ParseLibraryStamp(std::string_view value) {
  std::vector<std::string_view> fields;
  while (!value.empty()) {
    // Without a further space find gives npos, which min turns into the rest of the value. Two
    // spaces in a row give an empty field, which LowerHex refuses.
    const size_t end = std::min(value.find(' '), value.size());
    fields.push_back(value.substr(0, end));
    value.remove_prefix(std::min(end + 1, value.size()));
  }
  // Three fields are a first stamp, four a later one. A parsed stamp thus has at least one mark,
  // which JudgeWal relies on when it takes marks.front().
  if (fields.size() < 3 || fields.size() > 2 + kMaxMarks || !LowerHex(fields[0], kIdentityDigits) ||
      !LowerHex(fields[1], kMarkDigits)) {
    return std::nullopt;
  }
  LibraryStamp out{std::string(fields[0]), std::string(fields[1]), {}};
  for (size_t i = 2; i < fields.size(); ++i) {
    if (!LowerHex(fields[i], kMarkDigits)) return std::nullopt;
    out.marks.emplace_back(fields[i]);
  }
  return out;
}

Result<std::optional<LibraryStamp>> ReadLibraryStamp(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT value FROM app_state WHERE key = 'library_identity'", -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // A library not yet migrated that far has no app_state.
    const std::string text = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    if (rc == SQLITE_ERROR && text.find("no such table") != std::string::npos) return std::optional<LibraryStamp>();
    return EngineError(db, rc);
  }
  std::optional<LibraryStamp> out;
  rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    if (text != nullptr) out = ParseLibraryStamp(text);
    // The parsed stamp owns its strings, so this step may discard the column text. With the single
    // row read, it gives SQLITE_DONE; any other code is returned as an error below.
    rc = sqlite3_step(stmt);
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return EngineError(db, rc);
  return out;
}

int WriteLibraryStamp(sqlite3* db, const std::string& log) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, kStampSql, -1, &stmt, nullptr);
  // The log has to be 16 hex digits: kStampSql finds the parts by column, so another length would
  // shift the mark it carries over.
  if (rc == SQLITE_OK) rc = sqlite3_bind_text(stmt, 1, log.data(), static_cast<int>(log.size()), SQLITE_TRANSIENT);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  // When the -wal is stamped already no row changes, yet the step still ends with SQLITE_DONE and
  // counts as success.
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

WalHeader ReadWalHeader(const std::string& wal_path) {
  WalHeader out;
  const int fd = ::open(wal_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  out.exists = true;
  struct stat st {};
  std::array<unsigned char, kWalHeaderBytes> h{};
  const bool whole = ::fstat(fd, &st) == 0 && ::pread(fd, h.data(), h.size(), 0) == static_cast<ssize_t>(h.size());
  ::close(fd);
  if (!whole) return out;
  out.whole = true;
  const uint32_t magic = BigEndian32(h.data());
  const uint32_t page = BigEndian32(h.data() + 8);
  // The lower bound also excludes 0, which the power-of-two test alone would let through. That
  // test gives 0 for 4096 & 4095, but 4096 for 4097 & 4096.
  out.valid = (magic == 0x377f0682 || magic == 0x377f0683) && page >= 512 && page <= 65536 && (page & (page - 1)) == 0;
  if (!out.valid) return out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 16; i < 24; ++i) {
    out.salts += kHex[h[i] >> 4];
    out.salts += kHex[h[i] & 15];
  }
  // With 4096-byte pages the first frame is complete from 32 + 24 + 4096 = 4152 bytes on.
  out.frames = static_cast<uint64_t>(st.st_size) >= kWalHeaderBytes + kFrameHeaderBytes + page;
  return out;
}

WalOwner JudgeWal(const std::optional<LibraryStamp>& file, const std::optional<LibraryStamp>& through,
                  const std::string& wal_salts) {
  // The -wal took away the stamp the file has: it rewrote that page with
  // a page of a library that has none.
  if (!through) return file ? WalOwner::kOtherLibrary : WalOwner::kUnknown;
  if (file && file->identity != through->identity) return WalOwner::kOtherLibrary;
  if (wal_salts.empty() || through->log != wal_salts) return WalOwner::kUnknown;
  // Stamped in this very -wal. A file without a stamp fits only the -wal of
  // the library's first stamp.
  if (!file) return through->marks.size() == 1 ? WalOwner::kThisFile : WalOwner::kOlderFile;
  const std::string& held = file->marks.front();
  // A -wal stamped with marks M3 and M2 fits a file that holds M3, or one that still holds M2; a
  // file holding M1 is an older copy.
  const bool fits = held == through->marks.front() || (through->marks.size() > 1 && held == through->marks[1]);
  return fits ? WalOwner::kThisFile : WalOwner::kOlderFile;
}

std::string WalOwnerDetail(WalOwner owner) {
  switch (owner) {
    case WalOwner::kOtherLibrary:
      return "it was written by another library";
    case WalOwner::kOlderFile:
      return "it was written for a later state of this library than the file beside it";
    default:
      return "";
  }
}

}  // namespace hollvane::adapters::sqlite
