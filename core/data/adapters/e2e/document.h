// The JSON documents that sealed and owner documents carry, their zlib
// compression, and the limits under which they are read.
//
// A document is a JSON object whose top-level "schema" is a positive integer
// (digits only, at most 2147483647). It must be valid UTF-8 without a
// byte-order mark and without a lone surrogate escape, hold no object with
// the same key twice, nest at most 64 containers deep (the top-level object
// counts), and end with its top-level object. The bytes are kept exactly as
// written: the rules decide only whether a document is accepted.
//
// Every function here is pure and safe from any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/data/adapters/primitives/zlib_codec.h"
#include "core/data/models/bytes.h"
#include "core/lib/result.h"

namespace hollvane::adapters::e2e {

struct Document {
  int64_t Schema = 0;
  models::Bytes JSON;  // exactly as sealed
};

struct DocumentLimits {
  int64_t Ciphertext = 0;    // the largest container accepted, in bytes
  int64_t Decompressed = 0;  // the largest decompressed document accepted

  // "e2e: a document is read only with both of its limits" unless both are
  // above 0.
  [[nodiscard]] Error Check() const;
};

// A piece of a document's text, valid during the call only.
using DocumentPieces = std::function<void(std::string_view)>;
// Writes a whole document's text, in order, through the function it is
// given; its error is returned as it is.
using DocumentWriting = std::function<Error(const DocumentPieces&)>;

// The document rules as the handler of a walk of the text (models::WalkJson
// or WalkJsonPieces): a frame per open object or array, and what the
// top-level "schema" holds. A large snapshot is tens of megabytes of JSON,
// so names are kept as views of `text` where they can be; a walk in pieces
// passes no text, and every name is copied. The checks of the bytes
// themselves (UTF-8 outside the texts, byte-order mark, NUL, lone
// surrogates) are CheckJSON's, not this handler's.
class DocumentChecker {
 public:
  static constexpr size_t kMaxDepth = 64;
  static constexpr uint64_t kMaxSchema = 2147483647;

  explicit DocumentChecker(std::string_view text = {}) : text_(text) {}

  // After the walk (`walked`: what it returned): the schema, or
  // FormatError(container) field "schema" or "json", as CheckJSON gives.
  Result<int64_t> Verdict(std::string_view container, bool walked) const;

  bool null() { return Scalar(); }
  bool boolean(bool) { return Scalar(); }
  bool number_integer(int64_t) { return Scalar(); }  // has a sign
  bool number_unsigned(uint64_t v) {
    // Digits only, no leading zero (JSON has none), not 0: a schema.
    if (schema_next_ && v >= 1 && v <= kMaxSchema) {
      schema_ = static_cast<int64_t>(v);
      schema_next_ = false;
    }
    return Scalar();
  }
  bool number_float(double, std::string_view) { return Scalar(); }
  bool string(std::string_view) { return Scalar(); }

  bool start_object() { return Open(true); }
  bool end_object() { return Close(); }
  bool start_array() { return Open(false); }
  bool end_array() { return Close(); }

  bool key(std::string_view name) {
    if (!frames_[depth_ - 1].Insert(name, text_)) return Fail(Failure::kJson);
    schema_next_ = depth_ == 1 && name == "schema";
    return true;
  }

 private:
  // The member names of one object: a short list searched in turn (most
  // objects have a few members), a hash set past that. A name read through
  // escapes is copied: its view is of a buffer the walk reuses.
  class Names {
   public:
    bool Insert(std::string_view name, std::string_view text) {
      if (name.data() < text.data() || name.data() >= text.data() + text.size())
        name = copies_.emplace_back(name);
      if (few_.size() < kFew) {
        if (std::find(few_.begin(), few_.end(), name) != few_.end()) return false;
        few_.push_back(name);
        return true;
      }
      if (many_.empty()) many_.insert(few_.begin(), few_.end());
      return many_.insert(name).second;
    }
    void Clear() {
      few_.clear();
      many_.clear();
      copies_.clear();
    }

   private:
    static constexpr size_t kFew = 16;
    std::vector<std::string_view> few_;
    std::unordered_set<std::string_view> many_;
    std::deque<std::string> copies_;  // texts that never move
  };

  enum class Failure { kNone, kJson, kSchema };

  bool Fail(Failure f) {
    if (failure_ == Failure::kNone) failure_ = f;
    return false;
  }

  // Any value other than a valid number in the schema's place.
  bool Value() {
    if (schema_next_) return Fail(Failure::kSchema);
    return true;
  }

  bool Scalar() {
    if (depth_ == 0) return Fail(Failure::kJson);  // the document is no object
    return Value();
  }

  bool Open(bool object) {
    if (depth_ == 0 && !object) return Fail(Failure::kJson);
    if (depth_ != 0 && !Value()) return false;
    if (depth_ == kMaxDepth) return Fail(Failure::kJson);
    // A closed frame is used again, keeping what it allocated.
    if (depth_ == frames_.size()) frames_.emplace_back();
    frames_[depth_++].Clear();
    return true;
  }

  bool Close() {
    --depth_;
    return true;
  }

  const std::string_view text_;
  std::vector<Names> frames_;  // the open objects' and arrays' are the first depth_
  size_t depth_ = 0;
  bool schema_next_ = false;
  int64_t schema_ = 0;
  Failure failure_ = Failure::kNone;
};

// The document's schema, or FormatError(container) field "json" or "schema".
Result<int64_t> CheckJSON(std::string_view container, std::span<const uint8_t> json);
// FormatError(container) field "schema" unless `schema` is one.
[[nodiscard]] Error CheckSchema(std::string_view container, int64_t schema);
// True when a \u escape inside a string is a surrogate without its pair.
bool HasLoneSurrogate(std::span<const uint8_t> json);
// CheckJSON, then zlib at the default level without a preset dictionary.
Result<models::Bytes> CompressDocument(std::string_view container, std::span<const uint8_t> json);
// The same compression of a document written in pieces, handed to `out` as
// it comes, so that its whole text never exists at once. CheckJSON needs
// the whole text: here the writer vouches for the rules, being an encoder
// whose output keeps them, and `schema` is its top-level "schema", which
// CheckSchema checks first. After an error `out` has had no whole stream.
[[nodiscard]] Error CompressWrittenDocument(std::string_view container, int64_t schema, const DocumentWriting& write,
                                            const primitives::ZlibDeflater::Sink& out);
// Decompresses at most `limit` bytes and checks them: field "zlib" for a
// preset dictionary, damage or bytes after the stream, "decompressed size"
// for more output than the limit, then CheckJSON's errors.
Result<Document> ReadDocument(std::string_view container, std::span<const uint8_t> compressed, int64_t limit);

}  // namespace hollvane::adapters::e2e
