#include "core/data/models/unicode.h"

#include <utf8proc.h>

#include <cstdlib>

namespace hollvane::models {
namespace {

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Length of the well-formed UTF-8 sequence at the start of `text`, or -1.
utf8proc_ssize_t ValidPrefixLength(std::string_view text) {
  utf8proc_int32_t cp = 0;
  return utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                          static_cast<utf8proc_ssize_t>(text.size()), &cp);
}

// Maps one run of valid UTF-8 with utf8proc; the run is valid, so the only
// possible failure is memory, where the run is kept unchanged.
void AppendMapped(std::string_view run, utf8proc_option_t options, std::string& out) {
  if (run.empty()) return;
  utf8proc_uint8_t* mapped = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(run.data()),
                                    static_cast<utf8proc_ssize_t>(run.size()), &mapped, options);
  if (n < 0) {
    out.append(run);
    return;
  }
  out.append(reinterpret_cast<const char*>(mapped), static_cast<size_t>(n));
  std::free(mapped);
}

// Applies `options` to every maximal valid run, copying invalid bytes through.
std::string MapKeepingInvalid(std::string_view text, utf8proc_option_t options) {
  std::string out;
  out.reserve(text.size());
  size_t run_start = 0;
  size_t i = 0;
  while (i < text.size()) {
    utf8proc_ssize_t n = ValidPrefixLength(text.substr(i));
    if (n > 0) {
      i += static_cast<size_t>(n);
      continue;
    }
    AppendMapped(text.substr(run_start, i - run_start), options, out);
    out.push_back(text[i]);
    ++i;
    run_start = i;
  }
  AppendMapped(text.substr(run_start), options, out);
  return out;
}

constexpr auto kNfc = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
constexpr auto kFold =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);

}  // namespace

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    utf8proc_ssize_t n = ValidPrefixLength(text.substr(i));
    if (n <= 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

std::string ToNfc(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  return MapKeepingInvalid(text, kNfc);
}

bool IsNfc(std::string_view text) {
  if (IsAscii(text)) return true;
  return IsValidUtf8(text) && MapKeepingInvalid(text, kNfc) == text;
}

std::string FoldCase(std::string_view text) { return MapKeepingInvalid(text, kFold); }

}  // namespace hollvane::models
