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

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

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
