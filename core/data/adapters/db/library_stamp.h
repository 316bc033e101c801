// The library stamp: what tells whether a -wal left beside a library file
// was written for that very file.
//
// The engine applies any well-formed -wal beside a database file: another
// library's, or this library's own beside an older copy of its file. So
// every -wal the program writes carries a stamp, the "library_identity" row
// of app_state, written once per -wal right after its first commit (each
// time the engine starts the -wal afresh after a checkpoint). Its value,
// fields parted by single spaces:
//
//   | field    | form          | meaning                                       |
//   |----------|---------------|-----------------------------------------------|
//   | identity | 32 hex digits | random, made once for the library             |
//   | log      | 16 hex digits | salt-1 and salt-2 of the -wal it was written  |
//   |          |               | in (bytes 16 to 23 of the -wal's header)      |
//   | mark     | 16 hex digits | random, new with each stamp                   |
//   | previous | 16 hex digits | the mark before it; absent on the first stamp |
//
// The engine starts a -wal afresh only once the file holds everything of
// the one before, so the file beside a stamped -wal holds that -wal's mark
// or the previous one. A file with another mark is an older copy; a file of
// another identity is another library.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/result.h"

namespace hollvane::adapters::sqlite {

inline constexpr const char* kLibraryStampKey = "library_identity";

struct LibraryStamp {
  std::string identity;
  std::string log;
  std::vector<std::string> marks;  // the mark, then the previous one when there is one
};

// None for a value that is not of the form above.
std::optional<LibraryStamp> ParseLibraryStamp(std::string_view value);

// The stamp as `db` reads it; none when the library has none (or no
// app_state table yet); the engine's error when it cannot be read.
Result<std::optional<LibraryStamp>> ReadLibraryStamp(sqlite3* db);

// Stamps the -wal whose salts are `log` (making the identity when the
// library has none yet), in one statement that does nothing when that -wal
// is stamped already. The engine's result code.
int WriteLibraryStamp(sqlite3* db, const std::string& log);

// What the start of the -wal at `wal_path` says.
struct WalHeader {
  bool exists = false;  // there is a file
  bool whole = false;   // it holds a header's worth of bytes
  bool valid = false;   // they are a -wal header
  bool frames = false;  // and at least one whole frame follows
  std::string salts;    // its salt-1 and salt-2 as 16 hex digits, when valid
};
WalHeader ReadWalHeader(const std::string& wal_path);

enum class WalOwner {
  kThisFile,       // stamped in this -wal, and the file is what it was written for
  kUnknown,        // this -wal carries no stamp of its own: the check decides
  kOtherLibrary,   // the stamp seen through the -wal names another library
  kOlderFile,      // this library's -wal, beside an older copy of its file
};

// `file`: the stamp of the file alone (none: it has none); `through`: the
// stamp as the -wal shows it (none: it has none); `wal_salts`: the -wal's.
// A stamp that could not be read is passed as kUnknown by the caller.
WalOwner JudgeWal(const std::optional<LibraryStamp>& file, const std::optional<LibraryStamp>& through,
                  const std::string& wal_salts);

// The words for an owner other than kThisFile and kUnknown.
std::string WalOwnerDetail(WalOwner owner);

}  // namespace hollvane::adapters::sqlite
