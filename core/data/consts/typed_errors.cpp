/*
 * Builds the message texts of the typed errors whose wording depends on their fields. Each message
 * is composed on demand from the record's current values, so nothing is cached and the fields stay
 * the source for callers that need the numbers.
 */
#include "core/data/consts/typed_errors.h"

#include "core/data/consts/quote.h"

namespace hollvane::consts {

const char* NestingText(Nesting kind) {
  switch (kind) {
    case Nesting::kInside: return "inside";
    case Nesting::kContains: return "contains";
    case Nesting::kOverlaps: return "overlaps";
    case Nesting::kOverlapsNewPlaceOf: return "overlaps a new place of";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "";
}

std::string AlbumContentMismatchError::Message() const {
  return std::to_string(Matched) + " of " + std::to_string(Checked) + " files matched";
}

std::string AlbumNestingError::Message() const {
  return std::string("folder ") + NestingText(Kind) + " album " + Quote(Title) + " (" + Path + ")";
}

// Any negative Free prints as "unknown", while 0 prints as "0 free".
std::string RestoreNoSpaceError::Message() const {
  return "no space left in " + Folder + ": " + std::to_string(Needed) + " bytes needed, " +
         (Free < 0 ? std::string("unknown") : std::to_string(Free)) + " free";
}

std::string SnapshotTooLargeError::Message() const {
  return "snapshot of " + std::to_string(Size) + " bytes for " + std::to_string(Files) +
         " files past the limit of " + std::to_string(Limit) + " bytes";
}

std::string ClientOutdatedError::Message() const {
  return "client outdated: min " + Min + ", policy revision " + std::to_string(PolicyRevision);
}

// With NewerVersion set, Field does not appear in the text, so it may stay empty.
std::string FormatError::Message() const {
  if (NewerVersion) return "e2e: " + Container + ": version newer than this build reads";
  return "e2e: " + Container + ": invalid " + Field;
}

// With Words at 23 this reads "has 23 words, not 24".
std::string PhraseLengthError::Message() const {
  return "e2e: recovery phrase has " + std::to_string(Words) + " words, not " +
         std::to_string(kRecoveryPhraseWords);
}

std::string PhraseWordError::Message() const {
  return "e2e: recovery phrase word " + std::to_string(Position) + " is not in the list";
}

}  // namespace hollvane::consts
