/*
 * Compresses JSON documents with zlib and reads them back, requiring a schema number within range.
 * CheckJSON is the common gate: it tests the raw bytes, then walks the text with a DocumentChecker
 * whose Verdict gives the schema or the error. CompressDocument applies it before compressing and
 * ReadDocument after inflating. CompressWrittenDocument streams pieces straight to the deflater
 * and checks only the number it is given, so the writer answers for the JSON itself.
 */
#include "core/data/adapters/e2e/document.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/data/adapters/e2e/format.h"
#include "core/data/adapters/primitives/zlib_codec.h"
#include "core/data/models/json_events.h"
#include "core/data/models/secret_bytes.h"
#include "core/data/models/unicode.h"

namespace hollvane::adapters::e2e {

namespace {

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
      // A low half that follows a high one is skipped with it below, so one met here has no
      // partner.
      return true;
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      // At the end of the input this is -1, which the range test also refuses.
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
  return checker.Verdict(container, models::WalkJson(text, checker));
}

Result<int64_t> DocumentChecker::Verdict(std::string_view container, bool walked) const {
  // Asked first, so a schema failure keeps its name even when the walk came back false too.
  if (failure_ == Failure::kSchema) return FormatErr(container, "schema");
  if (!walked || failure_ != Failure::kNone) return FormatErr(container, "json");
  HV_RETURN_IF_ERROR(CheckSchema(container, schema_));
  return schema_;
}

Error CheckSchema(std::string_view container, int64_t schema) {
  if (schema < 1 || static_cast<uint64_t>(schema) > DocumentChecker::kMaxSchema) return FormatErr(container, "schema");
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
  // An error here returns before Finish, so what `out` has received by then is not a complete zlib
  // stream.
  HV_RETURN_IF_ERROR(write([&](std::string_view piece) { deflater.Write(models::TextBytes(piece)); }));
  deflater.Finish();
  return Error();
}

Result<Document> ReadDocument(std::string_view container, std::span<const uint8_t> compressed, int64_t limit) {
  // This bit of the zlib header announces a preset dictionary, which is refused before inflating.
  if (compressed.size() >= 2 && (compressed[1] & 0x20) != 0) return FormatErr(container, "zlib");
  // A negative limit becomes 0; cast directly, -1 would turn into the largest size_t.
  primitives::Inflated inflated = primitives::ZlibDecompress(compressed, limit > 0 ? static_cast<size_t>(limit) : 0);
  switch (inflated.Status) {
    case primitives::InflateStatus::kOk: break;
    case primitives::InflateStatus::kTooLarge: return FormatErr(container, "decompressed size");
    default: return FormatErr(container, "zlib");
  }
  Result<int64_t> schema = CheckJSON(container, inflated.Output);
  if (!schema.ok()) {
    // The refused text is decrypted content, so it is wiped before the error is returned.
    models::WipeBuffer(inflated.Output);
    return schema.error();
  }
  return Document{*schema, std::move(inflated.Output)};
}

}  // namespace hollvane::adapters::e2e
