#include "core/data/adapters/e2e/document.h"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/data/adapters/e2e/format.h"
#include "core/data/adapters/primitives/zlib_codec.h"
#include "core/data/models/json_events.h"
#include "core/data/models/secret_bytes.h"
#include "core/data/models/unicode.h"

namespace hollvane::adapters::e2e {

namespace {

constexpr size_t kMaxDepth = 64;
constexpr uint64_t kMaxSchema = 2147483647;

// Follows the walk's events, keeping the checks' state: a frame per open
// object or array, and what the top-level "schema" holds. A large snapshot
// is tens of megabytes of JSON, so names are kept as views of the text
// where they can be.
class DocumentChecker {
 public:
  enum class Failure { kNone, kJson, kSchema };

  explicit DocumentChecker(std::string_view text) : text_(text) {}

  Failure failure() const { return failure_; }
  int64_t schema() const { return schema_; }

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

// The code unit of a \uXXXX escape at json[i], or -1 when there is none.
int EscapeAt(std::span<const uint8_t> json, size_t i) {
  if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return -1;
  return models::JsonEscapeUnit(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()), i + 2);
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
  DocumentChecker checker(text);
  const bool walked = models::WalkJson(text, checker);
  if (checker.failure() == DocumentChecker::Failure::kSchema) return FormatErr(container, "schema");
  if (!walked || checker.failure() != DocumentChecker::Failure::kNone) return FormatErr(container, "json");
  HV_RETURN_IF_ERROR(CheckSchema(container, checker.schema()));
  return checker.schema();
}

Error CheckSchema(std::string_view container, int64_t schema) {
  if (schema < 1 || static_cast<uint64_t>(schema) > kMaxSchema) return FormatErr(container, "schema");
  return Error();
}

Result<models::Bytes> CompressDocument(std::string_view container, std::span<const uint8_t> json) {
  HV_RETURN_IF_ERROR(CheckJSON(container, json).error());
  return primitives::ZlibCompress(json);
}

Error CompressWrittenDocument(std::string_view container, int64_t schema, const DocumentWriting& write,
                              const primitives::ZlibDeflater::Sink& out) {
  HV_RETURN_IF_ERROR(CheckSchema(container, schema));
  primitives::ZlibDeflater deflater(out);
  HV_RETURN_IF_ERROR(write([&](std::string_view piece) { deflater.Write(models::TextBytes(piece)); }));
  deflater.Finish();
  return Error();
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
