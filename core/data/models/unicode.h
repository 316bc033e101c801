// Unicode helpers shared by the records and the file-system adapter: UTF-8
// validity, NFC and full case folding (utf8proc).
//
// Text that is not valid UTF-8 is never rejected here: its invalid bytes are
// kept as they are and only the valid runs around them are normalised, so a
// caller that must not change such text asks IsValidUtf8 first.
//
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hollvane::models {

// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF, no
// surrogate) to `out`.
void AppendUtf8(std::string& out, char32_t cp);

// `text` in Unicode Normalization Form C.
std::string ToNfc(std::string_view text);

// True when `text` is valid UTF-8 and already in NFC.
bool IsNfc(std::string_view text);

// Full Unicode case folding followed by NFC, so that two texts that differ
// only in letter case or normal form fold to the same bytes.
std::string FoldCase(std::string_view text);

// White space as people type it: the Unicode White_Space set (ASCII blanks,
// NEL, no-break space and every space, line and paragraph separator).
bool IsSpace(char32_t cp);

// `text` without leading and trailing white space; invalid bytes count as text.
std::string_view TrimSpace(std::string_view text);

// The pieces of `text` between runs of white space (none for blank text);
// views into `text`.
std::vector<std::string_view> SplitSpace(std::string_view text);

// `text` with every byte that is not part of valid UTF-8 replaced by
// U+FFFD, for showing a name that may be no text; valid text is unchanged.
std::string ValidUtf8(std::string_view text);

// Lower case by the simple Unicode mapping of each code point; bytes that are
// not valid UTF-8 become U+FFFD.
std::string ToLower(std::string_view text);

// Lower case of the ASCII letters only; every other byte stays as it is
// (for protocol texts: media types, host names, hexadecimal, language tags).
std::string AsciiLower(std::string_view text);

}  // namespace hollvane::models
