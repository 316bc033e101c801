// JSON plumbing shared by the account and backup records.
//
// Parsing is strict about the document itself: exactly one JSON value, valid
// UTF-8, no comments, no duplicate member names, nesting at most kMaxDepth
// deep, and no more than the caller's byte limit. Encoding is the standard
// encoding that digests are computed over: compact, members in the order they
// were added, byte strings as standard base64 (an empty one as null), and "<",
// ">", "&", U+2028 and U+2029 inside strings written as \u003c, \u003e,
// \u0026, \u2028 and \u2029; text that is not valid UTF-8 is refused.
//
// Nothing here throws: nlohmann exceptions are caught and returned as errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/models/bytes.h"
#include "core/lib/result.h"

namespace hollvane::models::record_json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr int kMaxDepth = 32;
// Account documents (sessions, key sets, pending requests) are far smaller.
inline constexpr size_t kMaxAccountDocument = size_t{1} << 20;

Result<Json> Parse(std::string_view text, size_t max_bytes);
Result<std::string> Encode(const OrderedJson& value);

// Standard base64 with padding.
std::string Base64Std(std::span<const uint8_t> bytes);
// Strict standard base64 with padding: "illegal base64 data at input byte N"
// for anything else. The caller wipes the result when it is secret.
Result<Bytes> DecodeBase64Std(std::string_view text);
// Base64url without padding.
std::string Base64Url(std::span<const uint8_t> bytes);
// Strict base64url without padding (no stray bits); fails when `out` does not
// receive exactly out.size() bytes. `out` is wiped on failure.
Error DecodeBase64UrlExact(std::string_view text, std::span<uint8_t> out);

// A byte string as JSON: null when empty, else standard base64.
OrderedJson BytesValue(std::span<const uint8_t> bytes);
// A fixed-size byte array as JSON: an array of numbers.
OrderedJson ByteArrayValue(std::span<const uint8_t> bytes);

// Reads the members of one JSON object into record fields. A missing member
// or a null leaves the field as it is (callers start from a zero record); a
// member of the wrong type or out of range is an error. Only the first error
// is kept. Finish reports it, or, when unknown members are refused, the first
// member that no read asked for.
class Reader {
 public:
  Reader(const Json& value, std::string what, bool refuse_unknown);

  void Int64(std::string_view name, int64_t& out);
  void Uint32(std::string_view name, uint32_t& out);
  void Uint16(std::string_view name, uint16_t& out);
  void Uint8(std::string_view name, uint8_t& out);
  void Int(std::string_view name, int& out);
  void Bool(std::string_view name, bool& out);
  void String(std::string_view name, std::string& out);
  void Bytes(std::string_view name, models::Bytes& out);
  // Present (even as "") when the member is a string; absent when missing or null.
  void OptionalString(std::string_view name, std::optional<std::string>& out);
  void OptionalInt64(std::string_view name, std::optional<int64_t>& out);
  // A nested object: `read` gets a Reader over it. Missing or null: not called.
  // Returns whether `read` was called.
  bool Object(std::string_view name, const std::function<void(Reader&)>& read);
  // A list: `read` gets each element. Missing or null: an empty list.
  void Array(std::string_view name, const std::function<void(const Json&, Reader& parent)>& read);

  // Element helpers for Array.
  void ElementObject(const Json& element, const std::function<void(Reader&)>& read);
  void ElementFloat(const Json& element, float& out);

  // From now on a member whose name is not found exactly is looked for
  // without regard to ASCII case (the first such member counts), here and in
  // nested objects: the rule of the account service's answers.
  void FoldCase() { fold_case_ = true; }

  void Fail(std::string_view name, std::string_view reason);
  bool failed() const { return static_cast<bool>(err_); }
  Error Finish();

 private:
  // An element of the list `parent` is walking; named after it only when
  // something fails, since a large list has many elements.
  Reader(const Json& element, const Reader& parent);
  std::string What() const;
  const Json* Member(std::string_view name);
  bool Integer(std::string_view name, int64_t min, uint64_t max, int64_t* as_signed, uint64_t* as_unsigned);

  const Json& value_;
  std::string what_;
  bool refuse_unknown_;
  bool fold_case_ = false;
  Error err_;
  std::vector<std::string> seen_;  // kept only when unknown members are refused
  std::string array_;  // the list Array is walking, for element errors
  const Reader* parent_ = nullptr;  // for an element: the reader of its list
};

// The standard encoding written as it goes, without a document in memory:
// the same text Encode gives for the same members in the same order. The
// text grows in `out`; a buffer it outgrows is wiped before it is freed,
// since the text may hold keys. A writer made without a string only counts
// the bytes, so that a large text can be given its room once; one made
// with `pieces` hands the text on as it goes, in pieces valid during the
// call only, and holds at most 64 KiB of it (wiped as each piece goes).
// Finish reports text that is not valid UTF-8 (what was written is then no
// document).
class Writer {
 public:
  using Pieces = std::function<void(std::string_view)>;

  Writer() = default;
  explicit Writer(std::string& out) : out_(&out) {}
  explicit Writer(Pieces pieces);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  size_t size() const { return size_; }

  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  // The name of the object member whose value comes next.
  Writer& Key(std::string_view name);
  Writer& String(std::string_view text);
  Writer& Int(int64_t v);
  Writer& Uint(uint64_t v);
  Writer& Bool(bool v);
  // A finite double, as nlohmann writes one.
  Writer& Double(double v);
  // Hands on what is left of the text to `pieces`.
  Error Finish();

 private:
  void Separate();
  void Put(std::string_view text);
  void Escaped(std::string_view text);
  template <typename Integer>
  Writer& Decimal(Integer v);
  Writer& Open(std::string_view bracket);
  Writer& Close(std::string_view bracket);

  void HandOn();

  std::string* out_ = nullptr;  // null: counting only
  Pieces pieces_;               // with pieces only
  std::string piece_;           // the text not yet handed on, with pieces
  size_t size_ = 0;
  std::vector<bool> first_;  // per open container: nothing in it yet
  bool after_key_ = false;
  bool invalid_ = false;
};

// Parses `text` as one object and runs `read` over it.
Error ReadObject(std::string_view text, size_t max_bytes, std::string what, bool refuse_unknown,
                 const std::function<void(Reader&)>& read);

}  // namespace hollvane::models::record_json
