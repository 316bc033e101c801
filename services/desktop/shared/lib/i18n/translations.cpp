/*
 * Parses per-language JSON tables into a catalog and answers text look-ups from it, either
 * directly or through one process-wide catalog and current language. A look-up finds the entry,
 * picks a plural form if there are several, and passes the chosen text through Fill. The
 * process-wide functions first copy the catalog pointer and language together under the lock, then
 * work on that copy with the lock released. Install must come before SetLanguage can succeed;
 * until then look-ups give the key or the filled fallback.
 */
#include "services/desktop/shared/lib/i18n/translations.h"

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/data/consts/quote.h"
#include "core/data/models/unicode.h"

namespace hollvane::i18n {
namespace {

// Only ASCII letters, digits and underscore, independent of the C locale; other characters end a
// placeholder name.
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The order must match PluralCategory, whose values index this array. The same list decides which
// form names Parse accepts.
const char* const kCategoryNames[] = {"zero", "one", "two", "few", "many", "other"};

bool IsCategoryName(std::string_view s) {
  for (const char* n : kCategoryNames) {
    if (s == n) return true;
  }
  return false;
}

// Slavic rule of Russian and Ukrainian for whole numbers.
PluralCategory EastSlavic(uint64_t n) {
  // The last digit selects the form, except that 11 to 14 at the end take kMany: 21 gives kOne but
  // 111 gives kMany, and 22 gives kFew but 12 gives kMany.
  uint64_t mod10 = n % 10;
  uint64_t mod100 = n % 100;
  if (mod10 == 1 && mod100 != 11) return PluralCategory::kOne;
  if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return PluralCategory::kFew;
  return PluralCategory::kMany;
}

struct State {
  std::mutex mu;
  std::shared_ptr<const Catalog> catalog;  // guarded by mu
  std::string language = "en";            // guarded by mu
};

State& GlobalState() {
  static State* state = new State();  // never destroyed: look-ups may run during exit
  return *state;
}

// Taking both under one lock keeps them a matching pair, and the shared pointer keeps the catalog
// alive for the caller even if Install replaces it meanwhile.
std::pair<std::shared_ptr<const Catalog>, std::string> Snapshot() {
  State& s = GlobalState();
  std::lock_guard<std::mutex> lock(s.mu);
  return {s.catalog, s.language};
}

// Cuts at the first separator and lowercases: "ru_RU.UTF-8" gives "ru", and "C" gives "c". Without
// a separator the whole string is used.
std::string LanguageOf(std::string_view locale) {
  size_t end = locale.find_first_of("_.@-");
  return models::AsciiLower(locale.substr(0, end));
}

// Affects only the number shown; the plural form still follows the count argument, so a caller can
// show "two" for 2.
Values WithCount(const Values& values, int64_t count) {
  if (values.count("Count")) return values;
  Values out = values;
  out.emplace("Count", count);
  return out;
}

}  // namespace

std::string Fill(std::string_view text, const Values& values) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  // Copies the text in pieces and moves only forward through the input, so a filled-in value is
  // never scanned for placeholders itself. In "{{{.Count}}}" the match starts at the second brace,
  // which with 3 gives "{3}".
  while (i < text.size()) {
    size_t open = text.find("{{.", i);
    if (open == std::string_view::npos) break;
    size_t name_start = open + 3;
    size_t name_end = name_start;
    while (name_end < text.size() && IsNameChar(text[name_end])) ++name_end;
    // An empty name or one not closed directly by "}}" is plain text. Resuming right after the
    // "{{." still lets a later placeholder be found.
    if (name_end == name_start || text.substr(name_end, 2) != "}}") {
      out.append(text.substr(i, name_start - i));  // not a placeholder: keep it
      i = name_start;
      continue;
    }
    out.append(text.substr(i, open - i));
    auto it = values.find(text.substr(name_start, name_end - name_start));
    if (it != values.end()) out += it->second.str();
    i = name_end + 2;
  }
  out.append(text.substr(i));
  return out;
}

const char* PluralCategoryName(PluralCategory c) { return kCategoryNames[static_cast<int>(c)]; }

PluralCategory PluralCategoryOf(std::string_view language, int64_t count) {
  // Negating as unsigned gives the magnitude even for the smallest int64_t, where signed negation
  // would overflow.
  uint64_t n = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  if (language == "ru" || language == "uk") return EastSlavic(n);
  return n == 1 ? PluralCategory::kOne : PluralCategory::kOther;
}

Result<Catalog> Catalog::Parse(const std::vector<TableFile>& files) {
  Catalog catalog;
  for (const TableFile& f : files) {
    std::string_view name = f.name;
    // The size test also refuses a bare ".json", which would leave an empty language name.
    if (name.size() <= 5 || name.substr(name.size() - 5) != ".json") {
      return errors::New("translations: " + consts::Quote(name) + " is not a .json table");
    }
    std::string language(name.substr(0, name.size() - 5));
    const char* begin = reinterpret_cast<const char*>(f.data.data());
    // With exceptions turned off, a syntax error comes back as a discarded value, which the next
    // check turns into an error result.
    nlohmann::json doc = nlohmann::json::parse(begin, begin + f.data.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
      return errors::New("translations: " + f.name + " is not a JSON object");
    }
    Table table;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      Entry entry;
      if (it->is_string()) {
        entry.text = it->get<std::string>();
      } else if (it->is_object() && !it->empty()) {
        // An empty object falls through to the error below, so a plural entry has at least one
        // form, though not necessarily "other".
        entry.plural = true;
        for (auto form = it->begin(); form != it->end(); ++form) {
          if (!IsCategoryName(form.key()) || !form->is_string()) {
            return errors::New("translations: " + f.name + ": key " + consts::Quote(it.key()) +
                               " has a bad plural form " + consts::Quote(form.key()));
          }
          entry.forms.emplace(form.key(), form->get<std::string>());
        }
      } else {
        return errors::New("translations: " + f.name + ": key " + consts::Quote(it.key()) +
                           " is neither a text nor plural forms");
      }
      table.emplace(it.key(), std::move(entry));
    }
    // If two files name the same language, the later table replaces the earlier one whole; they
    // are not merged.
    catalog.tables_[language] = std::move(table);
  }
  return catalog;
}

std::vector<std::string> Catalog::Languages() const {
  std::vector<std::string> out;
  for (const auto& [lang, table] : tables_) out.push_back(lang);
  return out;
}

bool Catalog::HasLanguage(std::string_view language) const { return tables_.find(language) != tables_.end(); }

std::vector<std::string> Catalog::Keys(std::string_view language) const {
  std::vector<std::string> out;
  auto t = tables_.find(language);
  if (t == tables_.end()) return out;
  for (const auto& [key, entry] : t->second) out.push_back(key);
  return out;
}

// The pointer refers into tables_, so it is valid only while this catalog lives.
const Catalog::Entry* Catalog::Find(std::string_view language, std::string_view key) const {
  auto t = tables_.find(language);
  if (t == tables_.end()) return nullptr;
  auto e = t->second.find(key);
  return e == t->second.end() ? nullptr : &e->second;
}

bool Catalog::Has(std::string_view language, std::string_view key) const { return Find(language, key) != nullptr; }

std::vector<std::string> Catalog::PluralForms(std::string_view language, std::string_view key) const {
  std::vector<std::string> out;
  const Entry* e = Find(language, key);
  if (e == nullptr || !e->plural) return out;
  for (const auto& [form, text] : e->forms) out.push_back(form);
  return out;
}

std::string Catalog::Text(std::string_view language, std::string_view key, const Values& values) const {
  const Entry* e = Find(language, key);
  if (e == nullptr) return std::string(key);
  if (!e->plural) return Fill(e->text, values);
  auto other = e->forms.find("other");
  return other == e->forms.end() ? std::string(key) : Fill(other->second, values);
}

std::string Catalog::Plural(std::string_view language, std::string_view key, int64_t count,
                            const Values& values) const {
  const Entry* e = Find(language, key);
  if (e == nullptr) return std::string(key);
  Values filled = WithCount(values, count);
  if (!e->plural) return Fill(e->text, filled);
  // A table may leave out categories: Russian 3 asks for "few", then "other", and the key itself
  // is shown if both are absent.
  auto form = e->forms.find(PluralCategoryName(PluralCategoryOf(language, count)));
  if (form == e->forms.end()) form = e->forms.find("other");
  return form == e->forms.end() ? std::string(key) : Fill(form->second, filled);
}

std::string PreferredLanguage(const std::vector<std::string>& available) {
  auto known = [&](const std::string& lang) {
    for (const std::string& a : available) {
      if (a == lang) return true;
    }
    return false;
  };
  // Gathered in order of precedence, since the first known one wins. Unknown and empty entries are
  // passed over, so "de:uk" gives "uk" when there is no German table.
  std::vector<std::string> candidates;
  if (const char* list = std::getenv("LANGUAGE")) {
    std::string_view rest = list;
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      candidates.push_back(LanguageOf(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(var)) candidates.push_back(LanguageOf(v));
  }
  for (const std::string& c : candidates) {
    if (!c.empty() && known(c)) return c;
  }
  return "en";
}

void Install(Catalog catalog) {
  // The catalog is wrapped and the language chosen before locking, so the lock covers only the
  // swap, and no look-up sees the new tables with the old language.
  auto shared = std::make_shared<const Catalog>(std::move(catalog));
  std::string language = PreferredLanguage(shared->Languages());
  State& s = GlobalState();
  std::lock_guard<std::mutex> lock(s.mu);
  s.catalog = std::move(shared);
  s.language = std::move(language);
}

bool SetLanguage(std::string_view language) {
  State& s = GlobalState();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.catalog || !s.catalog->HasLanguage(language)) return false;
  s.language = std::string(language);
  return true;
}

std::string CurrentLanguage() { return Snapshot().second; }

std::string Text(std::string_view key, const Values& values) {
  auto [catalog, language] = Snapshot();
  return catalog ? catalog->Text(language, key, values) : std::string(key);
}

std::string Plural(std::string_view key, int64_t count, const Values& values) {
  auto [catalog, language] = Snapshot();
  return catalog ? catalog->Plural(language, key, count, values) : std::string(key);
}

std::string TextOr(std::string_view key, std::string_view fallback, const Values& values) {
  auto [catalog, language] = Snapshot();
  // Has and Text use the same snapshot, so the key cannot disappear between the two calls.
  if (catalog && catalog->Has(language, key)) return catalog->Text(language, key, values);
  return Fill(fallback, values);
}

}  // namespace hollvane::i18n
