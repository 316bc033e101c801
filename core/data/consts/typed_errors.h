// Typed errors: records with fields, found with errors::As<T>. Build them with
// errors::Make(T{...}).
#pragma once

#include <cstdint>
#include <string>

#include "core/lib/error.h"

namespace hollvane::consts {

// The kind of an album nesting conflict.
enum class Nesting {
  kInside,             // "inside": the new folder lies inside a registered album
  kContains,           // "contains": it contains one
  kOverlaps,           // "overlaps": a relocated album's folder meets another album's
  kOverlapsNewPlaceOf  // "overlaps a new place of": it meets another relocation's new folder
};
const char* NestingText(Nesting kind);

struct AccountCommitPendingError {
  Error Cause;
  std::string Message() const { return "account: server committed; local acceptance pending"; }
  Error Unwrap() const { return Cause; }
};

struct TooManyRequestsError {
  int64_t RetryAfter = 0;  // whole seconds from "Retry-After"; 0 when absent or not a number
  std::string Message() const { return "too many requests"; }
};

// The account service asked to be left alone for longer than a request may
// wait (a 503, or a Retry-After beyond the retry limit or the request's
// deadline). `Cause` is the error of the answer itself.
struct ServiceBusyError {
  int64_t RetryAfter = 0;  // whole seconds the service asked for; 0 when it named none
  Error Cause;
  std::string Message() const { return "account service busy"; }
  Error Unwrap() const { return Cause; }
};

struct SessionsRevokingError {
  int64_t RetryAfter = 0;
  std::string Message() const { return "sessions revoking"; }
};

struct AlbumContentMismatchError {
  int Checked = 0;
  int Matched = 0;
  std::string Message() const;  // "%d of %d files matched" (Matched, Checked)
};

struct AlbumNestingError {
  Nesting Kind = Nesting::kInside;
  std::string Title;
  std::string Path;
  std::string Message() const;  // folder <kind> album "<title>" (<path>)
};

// A restore ran out of room at its destination.
struct RestoreNoSpaceError {
  std::string Folder;  // the destination
  int64_t Needed = 0;  // bytes of the files not restored
  int64_t Free = 0;    // bytes free there afterwards; -1 when not known
  std::string Message() const;  // "no space left in <folder>: <needed> bytes needed, <free> free"
};

// A snapshot no reader could open again, refused before anything was sent:
// its text, or its sealed form, past what a reader takes. Comes joined
// with FormatError "snapshot" "length".
struct SnapshotTooLargeError {
  int64_t Size = 0;   // bytes the snapshot would take
  int64_t Limit = 0;  // the most a reader takes
  int64_t Files = 0;  // photos and videos it lists
  // "snapshot of <size> bytes for <files> files past the limit of <limit> bytes"
  std::string Message() const;
};

struct OpaqueFormatError {
  std::string Field;
  std::string Message() const { return "auth opaque: invalid " + Field; }
};

struct RecoveryFormatError {
  std::string Field;
  std::string Message() const { return "auth recovery: invalid " + Field; }
};

struct ClientOutdatedError {
  std::string Min;  // X.Y.Z
  int64_t PolicyRevision = 0;
  std::string Message() const;
};

struct FormatError {
  std::string Container;
  std::string Field;
  bool NewerVersion = false;
  std::string Message() const;
};

struct AuthError {
  std::string Container;
  // The container's own key did not open: it was sealed under a key the
  // reader does not hold (rather than altered after sealing).
  bool KeyWrap = false;
  std::string Message() const { return "e2e: " + Container + ": authentication failed"; }
};

inline constexpr int kRecoveryPhraseWords = 24;

struct PhraseLengthError {
  int Words = 0;
  std::string Message() const;
};

struct PhraseWordError {
  int Position = 0;
  std::string Message() const;
};

struct DeletionRecoveryError {
  std::string Path;
  Error Err;
  std::string Message() const { return "remaining files retained at " + Path + ": " + Err.Message(); }
  Error Unwrap() const { return Err; }
};

}  // namespace hollvane::consts
