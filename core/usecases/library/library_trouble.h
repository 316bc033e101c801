// Why the library itself could not take a write, as opposed to a photo that
// could not be read: a cause that every later write meets too (a full disk,
// a damaged database, a lost write lock). Scans count what such a cause left
// unrecorded; the window and a -scan-and-exit run say the cause in words.
#pragma once

#include <string>

#include "core/lib/error.h"

namespace hollvane::usecases {

enum class LibraryTrouble {
  kNone,         // not a cause of the library's
  kDiskFull,     // the disk (or the user's quota) that holds the library is full
  kDamaged,      // the library database is damaged (adapters::DatabaseDamageError)
  kReadOnly,     // the database file or its folder cannot be written
  kIoError,      // the disk failed to read or write
  kBusy,         // another program keeps the database locked
  kLockLost,     // the write lock or write scope was lost (lock file replaced or removed)
  kMovePending,  // an interrupted move of the album must be finished first
  kOther,        // another failure of the engine itself (no memory, cannot open)
};

LibraryTrouble LibraryTroubleOf(const Error& err);
// The cause in English words, with the engine's or lock's own text after it
// ("the disk that holds the library is full (database or disk is full)"); a
// damage is its own text, which names the file. "" for kNone.
std::string LibraryTroubleText(const Error& err);

}  // namespace hollvane::usecases
