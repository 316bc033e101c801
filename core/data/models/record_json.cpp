/*
 * Turns JSON text into a tree and back under strict rules, and carries bytes as base64. Parse
 * checks size, nesting and duplicate names while the tree is built. A Reader then copies members
 * into typed variables, keeps the first error and reports it from Finish, so a caller can read a
 * run of members without testing each one. In the other direction Encode dumps a finished tree,
 * while Writer produces the text step by step and works out the commas from its own state; both
 * escape the same characters.
 */
#include "core/data/models/record_json.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/data/consts/quote.h"
#include "core/data/models/secret_bytes.h"
#include "core/data/models/unicode.h"

namespace hollvane::models::record_json {
namespace {

std::string TypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_float: return "number";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    default: return "value";
  }
}

// Rewrites a compact dump into the standard escaping. Structural characters
// never include these, so every hit lies inside a string.
std::string StandardEscapes(const std::string& dumped) {
  // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. The i + 2 test keeps a sequence cut off
  // at the end from being read past the text. A parser turns the escapes back into the same
  // characters.
  std::string out;
  out.reserve(dumped.size() + 16);
  for (size_t i = 0; i < dumped.size(); ++i) {
    const char c = dumped[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < dumped.size() && dumped[i + 1] == '\x80' &&
               (dumped[i + 2] == '\xA8' || dumped[i + 2] == '\xA9')) {
      out += dumped[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Builds the document from the parser's events and stops at the first
// duplicate member name or too deep a nesting. (The library's own checked
// parse, with a callback, rescans every open array at each object's end:
// quadratic, and minutes for the state of an album of 100 000 photos.)
class StrictDom {
 public:
  Json root;
  bool duplicate = false;
  bool too_deep = false;

  bool null() { return Put(nullptr) != nullptr; }
  bool boolean(bool v) { return Put(v) != nullptr; }
  bool number_integer(Json::number_integer_t v) { return Put(v) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t v) { return Put(v) != nullptr; }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return Put(v) != nullptr; }
  bool string(Json::string_t& v) { return Put(std::move(v)) != nullptr; }
  bool binary(Json::binary_t&) { return false; }  // JSON text has none
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool key(Json::string_t& name) {
    // The object being built holds every name read so far.
    if (open_.back()->contains(name)) {
      duplicate = true;
      return false;
    }
    key_ = std::move(name);
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  // Returning false ends the parse; Parse then reports its own message in place of the library's.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Places a value in the innermost open container (or as the root) and
  // returns where it now lives.
  Json* Put(Json value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.get_ref<Json::array_t&>().push_back(std::move(value));
      return &parent.get_ref<Json::array_t&>().back();
    }
    // The key is used before a nested object can replace it: in {"a":{"b":1}} the inner object is
    // placed under "a" when it opens, and "b" is read after that.
    Json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  bool Open(Json container) {
    // open_ holds the containers around the new one, so kMaxDepth levels are accepted and the next
    // is refused before it enters the tree.
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      too_deep = true;
      return false;
    }
    // The empty container is placed first and filled where it lies, so closing it takes no more
    // than a pop.
    open_.push_back(Put(std::move(container)));
    return true;
  }

  std::vector<Json*> open_;  // each stays put: only the innermost grows
  std::string key_;
};

}  // namespace

Result<Json> Parse(std::string_view text, size_t max_bytes) {
  // Tested before parsing, so an oversized text costs no tree.
  if (text.size() > max_bytes) {
    return errors::New("json: document of " + std::to_string(text.size()) + " bytes exceeds " +
                       std::to_string(max_bytes));
  }
  StrictDom dom;
  try {
    const bool whole = Json::sax_parse(text.begin(), text.end(), &dom, nlohmann::json::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false);
    // Both flags come with a false result from sax_parse, so they are tested before whole; the
    // other way round they would be reported as a malformed document.
    if (dom.duplicate) return errors::New("json: duplicate member name");
    if (dom.too_deep) return errors::New("json: nested too deeply");
    if (!whole) return errors::New("json: malformed document");
    return std::move(dom.root);
  } catch (const std::exception&) {
    return errors::New("json: malformed document");
  }
}

Result<std::string> Encode(const OrderedJson& value) {
  std::string dumped;
  try {
    // The strict handler throws on invalid UTF-8 instead of replacing it, and -1 selects the
    // compact form without line breaks.
    dumped = value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
  } catch (const std::exception&) {
    return errors::New("json: text is not valid UTF-8");
  }
  std::string out = StandardEscapes(dumped);
  WipeBuffer(dumped);
  return out;
}

// Writes the comma due before a value or key. For [1,2], BeginArray pushes true; 1 finds it,
// writes no comma and sets it to false; 2 finds false and writes the comma. A value right after
// its key gets none, and at the top level there is no flag to look at.
void Writer::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) Put(",");
  first_.back() = false;
}

// out_ points at the object's own piece_. The reserved 64 KiB set how much text gathers before Put
// hands it on.
Writer::Writer(Pieces pieces) : out_(&piece_), pieces_(std::move(pieces)) { piece_.reserve(size_t{64} << 10); }

Writer::~Writer() { WipeBuffer(piece_); }

void Writer::Put(std::string_view text) {
  // Counted before the test of out_, so a Writer without an output still measures its text.
  size_ += text.size();
  if (!out_) return;
  std::string& out = *out_;
  if (out.size() + text.size() > out.capacity()) {
    if (!pieces_) {
      // Room is made here so that append does not have to reallocate by itself. With capacity 100,
      // 90 bytes held and 20 to add, the new capacity is the larger of 200 and 4206.
      ReserveWiped(out, std::max(out.capacity() * 2, out.size() + text.size() + 4096));
    } else {
      // The waiting bytes go first; otherwise a long text that bypasses the piece would overtake
      // them.
      HandOn();
      // A text longer than the whole piece goes on as it is.
      if (text.size() > out.capacity()) {
        pieces_(text);
        return;
      }
    }
  }
  out.append(text);
}

void Writer::HandOn() {
  if (piece_.empty()) return;
  // The piece is wiped as soon as this call returns, so the receiver has to be finished with the
  // bytes by then.
  pieces_(piece_);
  WipeBuffer(piece_);
}

// nlohmann's escaping with ensure_ascii off, then the standard escapes.
void Writer::Escaped(std::string_view text) {
  size_t plain = 0;  // start of the bytes not yet written
  // Writes the run of plain bytes before an escape in one go. For a"b, the quote at index 1
  // flushes a, writes \" and sets plain to 2; the last flush writes b.
  auto flush = [&](size_t i) {
    if (i > plain) Put(text.substr(plain, i - plain));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    size_t width = 1;
    char unit[8];
    switch (c) {
      case '\b': escape = "\\b"; break;
      case '\t': escape = "\\t"; break;
      case '\n': escape = "\\n"; break;
      case '\f': escape = "\\f"; break;
      case '\r': escape = "\\r"; break;
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '<': escape = "\\u003c"; break;
      case '>': escape = "\\u003e"; break;
      case '&': escape = "\\u0026"; break;
      default:
        if (c < 0x20) {
          std::snprintf(unit, sizeof unit, "\\u%04x", c);
          escape = unit;
        } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
          escape = text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          width = 3;
        }
    }
    if (!escape) continue;
    flush(i);
    Put(escape);
    // The loop adds the last step itself, so a width of 3 moves i by 2 here.
    i += width - 1;
    plain = i + 1;
  }
  flush(text.size());
}

Writer& Writer::Open(std::string_view bracket) {
  // The comma belongs to the surrounding container, so it is settled before the new container's
  // flag is pushed.
  Separate();
  Put(bracket);
  first_.push_back(true);
  return *this;
}

Writer& Writer::Close(std::string_view bracket) {
  // Needs an open container, so each End call has to pair with an earlier Begin.
  first_.pop_back();
  Put(bracket);
  return *this;
}

Writer& Writer::BeginObject() { return Open("{"); }
Writer& Writer::EndObject() { return Close("}"); }
Writer& Writer::BeginArray() { return Open("["); }
Writer& Writer::EndArray() { return Close("]"); }

Writer& Writer::Key(std::string_view name) {
  String(name);
  Put(":");
  // String has already written the comma before the name; this flag keeps the value from getting
  // another one after the colon.
  after_key_ = true;
  return *this;
}

Writer& Writer::String(std::string_view text) {
  Separate();
  // Invalid text is still written; the flag stays set and turns into an error in Finish.
  if (!IsValidUtf8(text)) invalid_ = true;
  Put("\"");
  Escaped(text);
  Put("\"");
  return *this;
}

template <typename Integer>
Writer& Writer::Decimal(Integer v) {
  Separate();
  char buf[24];  // the longest 64-bit integer and its sign
  // ec is not tested because the call cannot fail: the longest value, -9223372036854775808, takes
  // 20 of the 24 characters.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  Put(std::string_view(buf, static_cast<size_t>(end - buf)));
  return *this;
}

Writer& Writer::Int(int64_t v) { return Decimal(v); }
Writer& Writer::Uint(uint64_t v) { return Decimal(v); }

Writer& Writer::Bool(bool v) {
  Separate();
  Put(v ? "true" : "false");
  return *this;
}

Writer& Writer::Double(double v) {
  Separate();
  std::array<char, 64> buf{};
  // v must be finite, as nlohmann's to_chars requires. A whole number keeps a fraction, so 3 is
  // written as 3.0.
  char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), v);
  Put(std::string_view(buf.data(), static_cast<size_t>(end - buf.data())));
  return *this;
}

Error Writer::Finish() {
  // The rest is handed on even when the text is invalid, so the receiver of the pieces learns of
  // that from the returned error and not from missing bytes.
  if (pieces_) HandOn();
  if (invalid_) return errors::New("json: text is not valid UTF-8");
  return Error();
}

std::string Base64Std(std::span<const uint8_t> bytes) {
  // The length includes the terminating NUL: one byte gives four characters and needs five.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Result<Bytes> DecodeBase64Std(std::string_view text) {
  // Enough for padded and unpadded text, and not empty even for an empty text: 4 characters get 6
  // bytes, 7 get 6, 0 get 3.
  Bytes out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                                   sodium_base64_VARIANT_ORIGINAL);
  // With an end pointer given, libsodium stops at a foreign character and still returns 0, so the
  // end has to be compared as well. "QUI=!" decodes two bytes and stops at 4, which becomes the
  // position in the message.
  if (rc != 0 || end != text.data() + text.size()) {
    WipeBuffer(out);
    const size_t at = end != nullptr ? static_cast<size_t>(end - text.data()) : 0;
    return errors::New("illegal base64 data at input byte " + std::to_string(at));
  }
  out.resize(len);
  return out;
}

std::string Base64Url(std::span<const uint8_t> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);
  return out;
}

Error DecodeBase64UrlExact(std::string_view text, std::span<uint8_t> out) {
  // Decoding goes into a buffer of its own, so data of the wrong length does not reach out. A
  // 32-byte out needs exactly 43 characters.
  Bytes buffer(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &len,
                                   &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  Error err;
  if (rc != 0 || end != text.data() + text.size() || len != out.size()) {
    err = errors::New("illegal base64url data");
    // After a failure out does not keep its earlier content either.
    WipeBytes(out.data(), out.size());
  } else {
    std::copy(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(len), out.begin());
  }
  WipeBuffer(buffer);
  return err;
}

OrderedJson BytesValue(std::span<const uint8_t> bytes) {
  // Empty bytes become null, which Reader::Bytes treats like a missing member, leaving its output
  // as it was.
  if (bytes.empty()) return nullptr;
  return Base64Std(bytes);
}

// Writes a list of numbers, not base64: the bytes 1 and 255 become [1,255].
OrderedJson ByteArrayValue(std::span<const uint8_t> bytes) {
  OrderedJson out = OrderedJson::array();
  for (uint8_t b : bytes) out.push_back(b);
  return out;
}

// --- Reader -----------------------------------------------------------------

namespace {

// Folds A to Z alone; other bytes must be equal, so letters outside ASCII still differ by case.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Reader::Reader(const Json& value, std::string what, bool refuse_unknown)
    : value_(value), what_(std::move(what)), refuse_unknown_(refuse_unknown) {
  // The error is kept, not thrown. The reads that follow find it, leave their outputs alone, and
  // Finish returns it.
  if (!value_.is_object()) err_ = errors::New(what_ + ": not a JSON object but " + TypeName(value_));
}

// Keeps a pointer to the parent instead of a name, so the parent must outlive this reader and
// still have array_ set when What() is called.
Reader::Reader(const Json& element, const Reader& parent)
    : value_(element), refuse_unknown_(parent.refuse_unknown_), fold_case_(parent.fold_case_), parent_(&parent) {
  if (!value_.is_object()) err_ = errors::New(What() + ": not a JSON object but " + TypeName(value_));
}

// Builds the path for messages: a reader called "album" going through "photos" gives its elements
// the name "album.photos[]", without an index.
std::string Reader::What() const { return parent_ ? parent_->What() + "." + parent_->array_ + "[]" : what_; }

void Reader::Fail(std::string_view name, std::string_view reason) {
  // The first error wins; later ones are often mere consequences of it.
  if (!err_) err_ = errors::New(What() + ": member " + consts::Quote(name) + ": " + std::string(reason));
}

const Json* Reader::Member(std::string_view name) {
  // Noted before the lookup, so a member that is null still counts as known when Finish looks for
  // unknown ones.
  if (refuse_unknown_) seen_.emplace_back(name);
  if (err_ || !value_.is_object()) return nullptr;
  auto it = value_.find(name);
  // An exact match wins; the search without regard to case runs when there is none.
  if (it == value_.end() && fold_case_) {
    for (auto m = value_.begin(); m != value_.end(); ++m) {
      if (EqualFoldAscii(m.key(), name)) {
        it = m;
        break;
      }
    }
  }
  // Null and missing are the same to the callers: the output keeps the value it had, which so
  // serves as the default.
  if (it == value_.end() || it->is_null()) return nullptr;
  return &*it;
}

bool Reader::Integer(std::string_view name, int64_t min, uint64_t max, int64_t* as_signed,
                     uint64_t* as_unsigned) {
  const Json* v = Member(name);
  if (v == nullptr) return false;
  // Must come before is_number_integer, which is true for unsigned values too. The parser stores
  // non-negative integers as unsigned and those beyond 64 bits as floating point, so the latter
  // end in "want an integer, not number".
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u > max) {
      Fail(name, "number out of range");
      return false;
    }
    if (as_signed) *as_signed = static_cast<int64_t>(u);
    if (as_unsigned) *as_unsigned = u;
    return true;
  }
  if (v->is_number_integer()) {
    const int64_t s = v->get<int64_t>();
    // s > 0 guards the cast: -1 as unsigned would be a huge number and look too large. For
    // unsigned targets min is 0, which refuses it properly.
    if (s < min || (s > 0 && static_cast<uint64_t>(s) > max)) {
      Fail(name, "number out of range");
      return false;
    }
    if (as_signed) *as_signed = s;
    if (as_unsigned) *as_unsigned = static_cast<uint64_t>(s);
    return true;
  }
  Fail(name, "want an integer, not " + TypeName(*v));
  return false;
}

void Reader::Int64(std::string_view name, int64_t& out) {
  int64_t v = 0;
  if (Integer(name, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), &v, nullptr)) {
    out = v;
  }
}

void Reader::Int(std::string_view name, int& out) {
  int64_t v = 0;
  if (Integer(name, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), &v, nullptr)) {
    out = static_cast<int>(v);
  }
}

void Reader::Uint32(std::string_view name, uint32_t& out) {
  uint64_t v = 0;
  if (Integer(name, 0, std::numeric_limits<uint32_t>::max(), nullptr, &v)) out = static_cast<uint32_t>(v);
}

void Reader::Uint16(std::string_view name, uint16_t& out) {
  uint64_t v = 0;
  if (Integer(name, 0, std::numeric_limits<uint16_t>::max(), nullptr, &v)) out = static_cast<uint16_t>(v);
}

void Reader::Uint8(std::string_view name, uint8_t& out) {
  uint64_t v = 0;
  // The cast loses nothing, since Integer has already refused values such as 300 or -1.
  if (Integer(name, 0, std::numeric_limits<uint8_t>::max(), nullptr, &v)) out = static_cast<uint8_t>(v);
}

void Reader::Bool(std::string_view name, bool& out) {
  const Json* v = Member(name);
  if (v == nullptr) return;
  if (!v->is_boolean()) return Fail(name, "want a bool, not " + TypeName(*v));
  out = v->get<bool>();
}

void Reader::String(std::string_view name, std::string& out) {
  const Json* v = Member(name);
  if (v == nullptr) return;
  if (!v->is_string()) return Fail(name, "want a string, not " + TypeName(*v));
  out = *v->get_ptr<const std::string*>();
}

void Reader::OptionalString(std::string_view name, std::optional<std::string>& out) {
  const Json* v = Member(name);
  if (v == nullptr) return;
  if (!v->is_string()) return Fail(name, "want a string, not " + TypeName(*v));
  out = *v->get_ptr<const std::string*>();
}

void Reader::OptionalInt64(std::string_view name, std::optional<int64_t>& out) {
  int64_t v = 0;
  if (Integer(name, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), &v, nullptr)) {
    out = v;
  }
}

void Reader::Bytes(std::string_view name, models::Bytes& out) {
  const Json* v = Member(name);
  if (v == nullptr) return;
  if (!v->is_string()) return Fail(name, "want a base64 string, not " + TypeName(*v));
  // Decoded into a temporary, so a bad text leaves out unchanged.
  Result<models::Bytes> decoded = DecodeBase64Std(*v->get_ptr<const std::string*>());
  if (!decoded.ok()) return Fail(name, decoded.error().Message());
  out = std::move(decoded).value();
}

bool Reader::Object(std::string_view name, const std::function<void(Reader&)>& read) {
  const Json* v = Member(name);
  if (v == nullptr) return false;
  Reader inner(*v, What() + "." + std::string(name), refuse_unknown_);
  inner.fold_case_ = fold_case_;
  read(inner);
  // The inner reader has put the full path into its message, so the error is taken over as it is.
  // The result is true even then: it tells that the member was present, not that it was read well.
  if (Error e = inner.Finish(); e && !err_) err_ = e;
  return true;
}

void Reader::Array(std::string_view name, const std::function<void(const Json&, Reader&)>& read) {
  const Json* v = Member(name);
  if (v == nullptr) return;
  if (!v->is_array()) return Fail(name, "want a list, not " + TypeName(*v));
  // Saved because read gets this same reader and may go through another list; the outer name has
  // to be back for the elements that follow.
  const std::string outer = std::move(array_);
  array_ = std::string(name);
  for (const Json& element : *v) {
    if (err_) break;
    read(element, *this);
  }
  array_ = outer;
}

void Reader::ElementObject(const Json& element, const std::function<void(Reader&)>& read) {
  Reader inner(element, *this);
  read(inner);
  if (Error e = inner.Finish(); e && !err_) err_ = e;
}

void Reader::ElementFloat(const Json& element, float& out) {
  // array_ is set while Array runs, so this belongs inside its callback.
  const std::string name = array_ + "[]";
  if (!element.is_number()) return Fail(name, "want a number, not " + TypeName(element));
  // Below this a double rounds to at most the largest float; from it on, to
  // infinity (and converting it would be undefined).
  static const double kLimit = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  const double d = element.get<double>();
  if (!std::isfinite(d) || std::fabs(d) >= kLimit) return Fail(name, "number out of float range");
  out = static_cast<float>(d);
}

Error Reader::Finish() {
  if (err_) return err_;
  if (refuse_unknown_) {
    // Compares with the names asked for so far, so Finish has to come after the last read. An
    // earlier error has already returned, which matters because reading then stops short and good
    // members would look unknown.
    for (auto it = value_.begin(); it != value_.end(); ++it) {
      if (std::find(seen_.begin(), seen_.end(), it.key()) == seen_.end()) {
        return errors::New(What() + ": unknown member " + consts::Quote(it.key()));
      }
    }
  }
  return Error();
}

Error ReadObject(std::string_view text, size_t max_bytes, std::string what, bool refuse_unknown,
                 const std::function<void(Reader&)>& read) {
  Result<Json> parsed = Parse(text, max_bytes);
  if (!parsed.ok()) return errors::Wrap(parsed.error(), what);
  // what is moved here, after its last use in the error above.
  Reader reader(*parsed, std::move(what), refuse_unknown);
  // Runs even when the document is not an object; the reader then holds an error and yields no
  // members. After a failure, variables read before the error keep their new values.
  read(reader);
  return reader.Finish();
}

}  // namespace hollvane::models::record_json
