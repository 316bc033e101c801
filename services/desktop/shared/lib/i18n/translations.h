// Translation tables and the process-wide text look-up of the screens.
//
// A table is one JSON object per language ("en.json", "ru.json", ...): each
// member is a key whose value is a text or, for a plural key, an object of
// CLDR plural categories ("one", "few", "many", "other") to texts. Texts may
// hold named placeholders "{{.Name}}", filled from the values given with the
// look-up. A key that the table lacks is shown as the key itself.
//
// Thread safety: Install and SetLanguage swap an immutable snapshot under a
// lock; the look-ups may run on any thread at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/lib/result.h"

namespace hollvane::i18n {

// One value for a "{{.Name}}" placeholder, written as the text it shows.
class TemplateValue {
 public:
  TemplateValue(std::string text) : text_(std::move(text)) {}  // NOLINT: implicit by design
  TemplateValue(std::string_view text) : text_(text) {}        // NOLINT
  TemplateValue(const char* text) : text_(text) {}             // NOLINT
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  TemplateValue(T n) : text_(std::to_string(n)) {}  // NOLINT
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

using Values = std::map<std::string, TemplateValue, std::less<>>;

// Fills every "{{.Name}}" of `text` with values[Name]; a name without a
// value shows as nothing. Any other text, braces included, stays as it is.
std::string Fill(std::string_view text, const Values& values);

// CLDR plural categories.
enum class PluralCategory { kZero, kOne, kTwo, kFew, kMany, kOther };
const char* PluralCategoryName(PluralCategory c);
// The category of a whole count in a language ("en", "ru", "uk"; English
// rules for any other). Negative counts take the category of their size.
PluralCategory PluralCategoryOf(std::string_view language, int64_t count);

// An embedded table file: its file name ("ru.json") and bytes.
struct TableFile {
  std::string name;
  std::span<const std::byte> data;
};

// The parsed tables of every language. Immutable once built.
class Catalog {
 public:
  // Parses each "<language>.json" file. A file that is not a JSON object of
  // texts and plural objects fails the whole load, naming file and key.
  static Result<Catalog> Parse(const std::vector<TableFile>& files);

  std::vector<std::string> Languages() const;
  bool HasLanguage(std::string_view language) const;
  // Keys of one language in byte order; empty for an unknown language.
  std::vector<std::string> Keys(std::string_view language) const;

  // The text of `key` in `language`, placeholders filled; the key itself
  // when the table lacks it. A plural key looked up this way gives its
  // "other" form.
  std::string Text(std::string_view language, std::string_view key, const Values& values = {}) const;
  // The form that `count` selects by the language's plural rule (falling
  // back to "other"); a plain text key gives its text.
  std::string Plural(std::string_view language, std::string_view key, int64_t count,
                     const Values& values = {}) const;
  // Whether the table holds the key (plain or plural).
  bool Has(std::string_view language, std::string_view key) const;
  // The plural categories of a plural key, empty for a plain or absent key.
  std::vector<std::string> PluralForms(std::string_view language, std::string_view key) const;

 private:
  struct Entry {
    std::string text;                                   // plain keys
    std::map<std::string, std::string, std::less<>> forms;  // plural keys
    bool plural = false;
  };
  using Table = std::map<std::string, Entry, std::less<>>;
  const Entry* Find(std::string_view language, std::string_view key) const;

  std::map<std::string, Table, std::less<>> tables_;
};

// The language to show: the first of LANGUAGE (a colon list), LC_ALL,
// LC_MESSAGES and LANG that names one of `available` ("ru_UA.UTF-8" names
// "ru"); "en" when none does.
std::string PreferredLanguage(const std::vector<std::string>& available);

// Makes `catalog` the process's tables and picks the preferred language.
void Install(Catalog catalog);
// Switches the language of the look-ups; false (nothing changed) when no
// table of that language is installed.
bool SetLanguage(std::string_view language);
std::string CurrentLanguage();

// Look-ups in the current language; before Install they give the key itself.
// Plural puts `count` among the values as "Count" unless the caller did.
std::string Text(std::string_view key, const Values& values = {});
std::string Plural(std::string_view key, int64_t count, const Values& values = {});
// As Text, but `fallback` (filled) stands in for a key the table lacks.
std::string TextOr(std::string_view key, std::string_view fallback, const Values& values = {});

}  // namespace hollvane::i18n
