// Opening a path by the names the disk holds.
//
// Library paths are NFC text, while folders copied from macOS and many
// cameras' and phones' exports name their entries in decomposed Unicode
// (NFD). Most Linux file systems keep names as bytes, so the NFC text of
// such a name opens nothing, or another entry that happens to be spelled
// that way. A path is therefore opened element by element: each element
// stands for the one entry of its folder whose NFC form equals the
// element's own, and two such entries make the element ambiguous, which
// opens nothing rather than a guess.
//
// Internal to the fs adapter. Stateless; safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/lib/result.h"

namespace hollvane::adapters::fs_internal {

// The form by which entries of one folder are told apart: the NFC text of
// the name (an ASCII name is its own).
std::string NfcKey(std::string_view name);

// True when no other spelling of `element` has the same NFC form, so that it
// can be opened by its own bytes without listing its folder: ASCII text
// without the three letters ("K", ";", "`") that a lone other code point
// (KELVIN SIGN, GREEK QUESTION MARK, GREEK VARIA) turns into under NFC.
bool SpelledOnlyOneWay(std::string_view element);

// Of the names of one folder, those that share their NFC form with another
// name of the same folder. Names that are not valid UTF-8 take no part.
std::unordered_set<std::string> NfcTwins(const std::vector<std::string_view>& names);

// `path` with each element spelled as its folder on disk spells it. Elements
// that SpelledOnlyOneWay accepts, "." and "..", are kept as they are; so is
// an element whose folder cannot be listed (there only the exact bytes can
// open anything), and every element from the first one that does not exist
// on (the caller's own open then fails with the platform's error). Links on
// the way are followed as an open of the path would follow them.
// Errors: fs_errors::ErrNameAmbiguous when two entries of one folder match
// an element.
//
// A folder's listing is kept for the next element resolved in it while its
// change and modification times stay as they were, once the folder has
// stood unchanged for the settle time (2 s) before it was listed.
Result<std::string> ResolveNames(const std::string& path);

// Sets the settle time of kept listings, for tests (a negative time keeps
// every listing).
void SetListingSettleTime(std::chrono::seconds settle);

}  // namespace hollvane::adapters::fs_internal
