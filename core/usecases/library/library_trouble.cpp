/*
 * Sorts an error into the library-wide cause behind it and puts that cause into words. Damage is
 * tested first, then the SQLite result code, then the lock and move errors, so an error that
 * matches several gets the first. The text function classifies the error itself, then adds the
 * underlying error's own message in parentheses.
 */
#include "core/usecases/library/library_trouble.h"

#include <sqlite3.h>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/consts/errors.h"

namespace hollvane::usecases {

LibraryTrouble LibraryTroubleOf(const Error& err) {
  if (!err) return LibraryTrouble::kNone;
  if (adapters::IsDamage(err)) return LibraryTrouble::kDamaged;
  if (const auto* engine = errors::As<adapters::SqliteError>(err)) {
    switch (engine->code) {
      case SQLITE_FULL:
        return LibraryTrouble::kDiskFull;
      case SQLITE_READONLY:
      case SQLITE_PERM:
        return LibraryTrouble::kReadOnly;
      case SQLITE_IOERR:
        return LibraryTrouble::kIoError;
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
        return LibraryTrouble::kBusy;
      case SQLITE_CANTOPEN:
      case SQLITE_NOMEM:
        return LibraryTrouble::kOther;
      // Any other code, such as SQLITE_CONSTRAINT, settles nothing here: the lock and move errors
      // below are still tried, and without a match the result is kNone.
      default:
        break;
    }
  }
  for (const Error& lost : {adapters::fs_errors::ErrLockIdentityChanged, adapters::fs_errors::ErrLockReleased,
                            consts::ErrWriteScopeStale}) {
    if (errors::Is(err, lost)) return LibraryTrouble::kLockLost;
  }
  if (errors::Is(err, consts::ErrMoveRecoveryRequired)) return LibraryTrouble::kMovePending;
  return LibraryTrouble::kNone;
}

namespace {

// The engine's or the lock's own text, for the parentheses.
std::string OwnText(const Error& err) {
  if (const auto* engine = errors::As<adapters::SqliteError>(err)) return engine->message;
  for (const Error& known : {adapters::fs_errors::ErrLockIdentityChanged, adapters::fs_errors::ErrLockReleased,
                             consts::ErrWriteScopeStale, consts::ErrMoveRecoveryRequired}) {
    // Returns the matched error's message instead of err's, which leaves out text added by
    // wrapping on the way up.
    if (errors::Is(err, known)) return known.Message();
  }
  return err.Message();
}

}  // namespace

std::string LibraryTroubleText(const Error& err) {
  // Every case must return or set this before its break, a new enumerator's too: building a
  // std::string from null is undefined.
  const char* words = nullptr;
  switch (LibraryTroubleOf(err)) {
    case LibraryTrouble::kNone:
      return "";
    case LibraryTrouble::kDamaged:
      // Damage recognised without a DatabaseDamageError inside err gets the general words and
      // OwnText.
      if (const auto* damage = errors::As<adapters::DatabaseDamageError>(err)) return damage->Message();
      words = "the library database is damaged";
      break;
    case LibraryTrouble::kDiskFull:
      words = "the disk that holds the library is full";
      break;
    case LibraryTrouble::kReadOnly:
      words = "the library database cannot be written";
      break;
    case LibraryTrouble::kIoError:
      words = "the disk that holds the library failed to read or write";
      break;
    case LibraryTrouble::kBusy:
      words = "another program keeps the library database locked";
      break;
    case LibraryTrouble::kLockLost:
      words = "the library's lock file was replaced or removed while it was held";
      break;
    case LibraryTrouble::kMovePending:
      words = "an interrupted move in the album must be finished first";
      break;
    case LibraryTrouble::kOther:
      words = "the library database cannot be used";
      break;
  }
  return std::string(words) + " (" + OwnText(err) + ")";
}

}  // namespace hollvane::usecases
