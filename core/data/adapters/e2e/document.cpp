#include "core/data/adapters/e2e/document.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <locale.h>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/data/adapters/e2e/format.h"
#include "core/data/adapters/primitives/zlib_codec.h"
#include "core/data/models/secret_bytes.h"
#include "core/data/models/unicode.h"

namespace hollvane::adapters::e2e {

namespace {

constexpr size_t kMaxDepth = 64;
constexpr uint64_t kMaxSchema = 2147483647;

bool IsHex(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(uint8_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// One pass over the text with no allocation per value: the JSON grammar,
// the nesting, each object's member names (compared as they read once
// unescaped) and the top-level "schema". A large snapshot is tens of
// megabytes of JSON, and a parser that builds a string for every name and
// text spent more time here than decoding the snapshot itself.
class DocumentScanner {
 public:
  enum class Failure { kNone, kJson, kSchema };

  explicit DocumentScanner(std::string_view text) : s_(text) { frames_.resize(kMaxDepth + 1); }

  // The first failure met, as a parser that stops at it would report it.
  Failure Run() {
    SkipSpace();
    if (Peek() != '{') return Failure::kJson;  // the document is no object
    if (!Object(1)) return failure_;
    SkipSpace();
    if (at_ != s_.size()) return Failure::kJson;
    return Failure::kNone;
  }

  int64_t schema() const { return schema_; }

 private:
  // The member names of one object: a short list searched in turn (most
  // objects have a few members), a hash set past that. Names written with
  // escapes are kept unescaped in `unescaped`, whose texts never move.
  struct Frame {
    std::vector<std::string_view> few;
    std::unordered_set<std::string_view> many;
    std::deque<std::string> unescaped;

    void Clear() {
      few.clear();
      many.clear();
      unescaped.clear();
    }
    bool Insert(std::string_view name) {
      if (few.size() < kFew) {
        if (std::find(few.begin(), few.end(), name) != few.end()) return false;
        few.push_back(name);
        return true;
      }
      if (many.empty()) many.insert(few.begin(), few.end());
      return many.insert(name).second;
    }
    static constexpr size_t kFew = 16;
  };

  bool Fail(Failure f) {
    failure_ = f;
    return false;
  }
  char Peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }
  void SkipSpace() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }
  bool Expect(char c) {
    SkipSpace();
    if (Peek() != c) return Fail(Failure::kJson);
    ++at_;
    SkipSpace();
    return true;
  }

  // A value; `schema` when it is the top-level object's "schema". `open`
  // containers hold it.
  bool Value(size_t open, bool schema) {
    const char c = Peek();
    if (c == '{' || c == '[') {
      if (schema) return Fail(Failure::kSchema);
      if (open == kMaxDepth) return Fail(Failure::kJson);
      return c == '{' ? Object(open + 1) : Array(open + 1);
    }
    if (c == '"') {
      if (!String(nullptr)) return false;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      return Number(schema);
    } else if (!Literal("true") && !Literal("false") && !Literal("null")) {
      return Fail(Failure::kJson);
    }
    return !schema || Fail(Failure::kSchema);
  }

  bool Literal(std::string_view word) {
    if (s_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // The object at `at_`, the `open`th container open.
  bool Object(size_t open) {
    Frame& names = frames_[open];
    names.Clear();
    ++at_;  // {
    SkipSpace();
    if (Peek() == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      if (Peek() != '"') return Fail(Failure::kJson);
      std::string_view name;
      if (!String(&name, &names.unescaped)) return false;
      if (!names.Insert(name)) return Fail(Failure::kJson);
      if (!Expect(':')) return false;
      if (!Value(open, open == 1 && name == "schema")) return false;
      SkipSpace();
      const char next = Peek();
      ++at_;
      if (next == '}') return true;
      if (next != ',') return Fail(Failure::kJson);
      SkipSpace();
    }
  }

  bool Array(size_t open) {
    ++at_;  // [
    SkipSpace();
    if (Peek() == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      if (!Value(open, false)) return false;
      SkipSpace();
      const char next = Peek();
      ++at_;
      if (next == ']') return true;
      if (next != ',') return Fail(Failure::kJson);
      SkipSpace();
    }
  }

  // The text at `at_`; with `name`, what it reads as: a view of the
  // document itself unless it holds escapes, else a text in `unescaped`.
  bool String(std::string_view* name, std::deque<std::string>* unescaped = nullptr) {
    const size_t start = ++at_;  // past the quote
    bool escaped = false;
    for (;;) {
      if (at_ >= s_.size()) return Fail(Failure::kJson);
      const unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') break;
      if (c < 0x20) return Fail(Failure::kJson);  // a control character must be escaped
      if (c != '\\') {
        ++at_;
        continue;
      }
      escaped = true;
      const char e = at_ + 1 < s_.size() ? s_[at_ + 1] : '\0';
      if (e == 'u') {
        if (at_ + 6 > s_.size()) return Fail(Failure::kJson);
        for (size_t k = at_ + 2; k < at_ + 6; ++k)
          if (!IsHex(static_cast<uint8_t>(s_[k]))) return Fail(Failure::kJson);
        at_ += 6;
      } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
        at_ += 2;
      } else {
        return Fail(Failure::kJson);
      }
    }
    const std::string_view raw = s_.substr(start, at_ - start);
    ++at_;  // the closing quote
    if (name == nullptr) return true;
    if (!escaped) {
      *name = raw;
      return true;
    }
    *name = unescaped->emplace_back(Unescape(raw));
    return true;
  }

  // A text's escapes, already checked, read as UTF-8. Lone surrogates are
  // refused before the scan, so each high one has its low one next.
  static std::string Unescape(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
      if (raw[i] != '\\') {
        out += raw[i++];
        continue;
      }
      const char e = raw[i + 1];
      if (e != 'u') {
        static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
        out += kTo[kFrom.find(e)];
        i += 2;
        continue;
      }
      const auto unit = [&](size_t at) {
        uint32_t v = 0;
        for (size_t k = at + 2; k < at + 6; ++k) v = v * 16 + static_cast<uint32_t>(HexValue(static_cast<uint8_t>(raw[k])));
        return v;
      };
      uint32_t cp = unit(i);
      i += 6;
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= raw.size()) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i) - 0xDC00);
        i += 6;
      }
      if (cp < 0x80) {
        out += static_cast<char>(cp);
      } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    return out;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? ; in the schema's place,
  // only digits from 1 to kMaxSchema.
  bool Number(bool schema) {
    const size_t start = at_;
    const auto digits = [&] {
      const size_t from = at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
      return at_ > from;
    };
    const bool negative = Peek() == '-';
    if (negative) ++at_;
    if (Peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return Fail(Failure::kJson);
    }
    const size_t integer_end = at_;
    bool whole = true;
    if (Peek() == '.') {
      ++at_;
      if (!digits()) return Fail(Failure::kJson);
      whole = false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (Peek() == '+' || Peek() == '-') ++at_;
      if (!digits()) return Fail(Failure::kJson);
      whole = false;
    }
    const std::string_view token = s_.substr(start, at_ - start);
    // A number past the 64-bit integers is read as a double, and one too
    // large for that (1e400) is no number at all.
    if ((!whole || !FitsInteger(token)) && !FiniteDouble(token)) return Fail(Failure::kJson);
    if (!schema) return true;
    const std::string_view integer = s_.substr(start, integer_end - start);
    uint64_t v = 0;
    if (negative || !whole || integer.size() > 10) return Fail(Failure::kSchema);
    for (char d : integer) v = v * 10 + static_cast<uint64_t>(d - '0');
    if (v < 1 || v > kMaxSchema) return Fail(Failure::kSchema);
    schema_ = static_cast<int64_t>(v);
    return true;
  }

  // A whole number within int64 (negative) or uint64.
  static bool FitsInteger(std::string_view token) {
    if (token.starts_with('-')) {
      int64_t v = 0;
      const auto [end, err] = std::from_chars(token.data(), token.data() + token.size(), v);
      return err == std::errc() && end == token.data() + token.size();
    }
    uint64_t v = 0;
    const auto [end, err] = std::from_chars(token.data(), token.data() + token.size(), v);
    return err == std::errc() && end == token.data() + token.size();
  }

  // Read in the C locale, whatever the program's: a locale whose decimal
  // mark is a comma would stop at the point.
  static bool FiniteDouble(std::string_view token) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const std::string text(token);
    return std::isfinite(strtod_l(text.c_str(), nullptr, c_locale));
  }

  const std::string_view s_;
  size_t at_ = 0;
  std::vector<Frame> frames_;  // the names of the object `open` deep, at [open]
  int64_t schema_ = 0;
  Failure failure_ = Failure::kNone;
};

// The code unit of a \uXXXX escape at json[i], or -1 when there is none.
int EscapeAt(std::span<const uint8_t> json, size_t i) {
  if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = 2; k < 6; ++k) {
    const uint8_t c = json[i + k];
    if (!IsHex(c)) return -1;
    v = v * 16 + HexValue(c);
  }
  return v;
}

}  // namespace

Error DocumentLimits::Check() const {
  if (Ciphertext <= 0 || Decompressed <= 0) return errors::New("e2e: a document is read only with both of its limits");
  return Error();
}

bool HasLoneSurrogate(std::span<const uint8_t> json) {
  bool in_string = false;
  for (size_t i = 0; i < json.size();) {
    const uint8_t c = json[i];
    if (!in_string) {
      in_string = c == '"';
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++i;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    const int unit = EscapeAt(json, i);
    if (unit < 0) {
      i += 2;  // the backslash and the byte it escapes
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return true;
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = EscapeAt(json, i + 6);
      if (low < 0xDC00 || low > 0xDFFF) return true;
      i += 12;
    } else {
      i += 6;
    }
  }
  return false;
}

Result<int64_t> CheckJSON(std::string_view container, std::span<const uint8_t> json) {
  const std::string_view text(reinterpret_cast<const char*>(json.data()), json.size());
  // A raw NUL is valid nowhere in JSON, and the parser would take one as
  // the end of the input and ignore whatever follows it.
  if (!models::IsValidUtf8(text) || text.starts_with("\xEF\xBB\xBF") || HasLoneSurrogate(json) ||
      text.find('\0') != std::string_view::npos) {
    return FormatErr(container, "json");
  }
  DocumentScanner scanner(text);
  const DocumentScanner::Failure failure = scanner.Run();
  if (failure == DocumentScanner::Failure::kSchema) return FormatErr(container, "schema");
  if (failure != DocumentScanner::Failure::kNone) return FormatErr(container, "json");
  if (scanner.schema() <= 0) return FormatErr(container, "schema");
  return scanner.schema();
}

Result<models::Bytes> CompressDocument(std::string_view container, std::span<const uint8_t> json) {
  HV_RETURN_IF_ERROR(CheckJSON(container, json).error());
  return primitives::ZlibCompress(json);
}

Result<Document> ReadDocument(std::string_view container, std::span<const uint8_t> compressed, int64_t limit) {
  if (compressed.size() >= 2 && (compressed[1] & 0x20) != 0) return FormatErr(container, "zlib");
  primitives::Inflated inflated = primitives::ZlibDecompress(compressed, limit > 0 ? static_cast<size_t>(limit) : 0);
  switch (inflated.Status) {
    case primitives::InflateStatus::kOk: break;
    case primitives::InflateStatus::kTooLarge: return FormatErr(container, "decompressed size");
    default: return FormatErr(container, "zlib");
  }
  Result<int64_t> schema = CheckJSON(container, inflated.Output);
  if (!schema.ok()) {
    models::WipeBuffer(inflated.Output);
    return schema.error();
  }
  return Document{*schema, std::move(inflated.Output)};
}

}  // namespace hollvane::adapters::e2e
