/*
 * Writes and reads data objects: a 13-byte header followed by a chunked stream body. Both
 * decrypting calls share the private Decrypt, which checks the header, then the declared length,
 * then streams the body and compares the byte count at the end. DecryptObject adds the Discard on
 * failure, and DecryptObjectToFile runs it against a temporary file that is renamed last. The
 * header also goes into Stream beside the key, so opening needs the very bytes that sealing used.
 */
#include "core/data/adapters/e2e/dek_adapter.h"

#include <algorithm>

#include "core/data/adapters/e2e/stream.h"

namespace hollvane::adapters::e2e {

using models::Key;

namespace {

constexpr size_t kObjectHeaderSize = 13;
constexpr std::string_view kObject = "object";
// 13 + 16 = 29 bytes: even an empty object carries one chunk, which is nothing but its tag.
constexpr int64_t kMinObject = kObjectHeaderSize + kTagSize;
constexpr int64_t kMaxObject = kObjectHeaderSize + static_cast<int64_t>(kMaxStreamBody);

// Counts the bytes the stream really takes, so that Decrypt can hold them against the declared
// length. A failed read adds nothing.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(ByteSource& inner) : inner_(inner) {}
  Result<size_t> Read(std::span<uint8_t> out) override {
    Result<size_t> n = inner_.Read(out);
    if (n.ok()) count_ += static_cast<int64_t>(*n);
    return n;
  }
  int64_t count() const { return count_; }

 private:
  ByteSource& inner_;
  int64_t count_ = 0;
};

// The temporary file as a sink: its content is thrown away by removing the
// file, so Discard has nothing to do.
class TempFileSink final : public PlaintextSink {
 public:
  explicit TempFileSink(ITempFile& file) : file_(file) {}
  Error Write(std::span<const uint8_t> bytes) override { return file_.Write(bytes); }
  void Discard() override {}

 private:
  ITempFile& file_;
};

// "photo.jpg" gives {".", "photo.jpg"}, "/a" gives {"/", "a"} and "/x/y" gives {"/x", "y"}. The
// folder is needed to create the temporary file beside its destination, so the rename stays within
// one directory.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

class DekAdapter final : public IDekAdapter {
 public:
  DekAdapter(ContainerFormat format, std::shared_ptr<IAtomicFS> fs) : format_(std::move(format)), fs_(std::move(fs)) {}

  Error DecryptObject(PlaintextSink& out, const Key& key, ByteSource& reader, int64_t length) const override {
    const Error err = Decrypt(out, key, reader, length);
    // Chunks that passed may already be in the sink when a later one fails, so every error takes
    // them back.
    if (err) out.Discard();
    return err;
  }

  Error DecryptObjectToFile(const std::string& path, const Key& key, ByteSource& reader,
                            int64_t length) const override {
    const auto [folder, base] = SplitPath(path);
    HV_ASSIGN_OR_RETURN(std::unique_ptr<ITempFile> temp, fs_->CreateTemp(folder, "." + base + ".e2e-*"));
    TempFileSink sink(*temp);
    Error err = DecryptObject(sink, key, reader, length);
    // From here each step runs only if the ones before it succeeded. The mode is set before the
    // rename, so the destination never shows up with the temporary file's own mode.
    if (!err) err = temp->SetMode(fs_->DestinationMode(path));
    // Flushed before the rename, so the new name is not given to content that has yet to reach the
    // disk.
    if (!err) err = temp->Sync();
    if (!err) err = temp->Close();
    if (!err) err = fs_->Rename(temp->Name(), path);
    if (err) {
      // Clean-up errors are ignored: the step's own error is what the caller
      // needs, and a temporary name left behind is hidden and never read.
      (void)temp->Close();
      (void)fs_->Remove(temp->Name());
    }
    return err;
  }

  Error EncryptObject(ByteSink& writer, const Key& key, ByteSource& reader, int64_t length) const override {
    // Refused before the header goes out, so a bad length leaves the writer untouched.
    if (length < 0 || length > kMaxStreamPlaintext) return ErrTooMuchPlaintext;
    models::Bytes header = format_.Prefix(kKindDataObject);
    header.resize(kObjectHeaderSize);
    // Bytes 0 to 5 are magic, version and kind; the seven after them are filled afresh for each
    // object, so equal plaintexts under one key encrypt differently.
    format_.format().Fill(std::span(header).subspan(6));
    HV_RETURN_IF_ERROR(writer.Write(header));
    return Stream(format_.format(), key, header).Seal(length, writer, reader);
  }

  Result<bool> ObjectOpensWith(const Key& key, ByteSource& reader, int64_t length) const override {
    if (length < kMinObject || length > kMaxObject) return false;
    const int64_t body = length - static_cast<int64_t>(kObjectHeaderSize);
    // Whether the first chunk is also the last is part of what is authenticated. A length of 65565
    // gives a body of 65552 and one chunk; 65566 gives 65553, so the first chunk is opened as not
    // the last.
    const bool one_chunk = body <= static_cast<int64_t>(kSealedChunkSize);
    models::Bytes start(kObjectHeaderSize + static_cast<size_t>(std::min<int64_t>(body, kSealedChunkSize)));
    HV_ASSIGN_OR_RETURN(const size_t got, ReadFull(reader, start));
    // A reader that ends early gives false, not an error.
    bool opens = got == start.size() && !format_.CheckContainerPrefix(kObject, start, kKindDataObject);
    if (opens) {
      const std::span<uint8_t> header = std::span(start).first(kObjectHeaderSize);
      const std::span<uint8_t> sealed = std::span(start).subspan(kObjectHeaderSize);
      // Opened in place: the plaintext goes with the buffer's wipe.
      opens = sealed.size() >= kTagSize && Stream(format_.format(), key, header)
                                               .OpenChunk(0, one_chunk, sealed, sealed.first(sealed.size() - kTagSize));
    }
    models::WipeBuffer(start);
    return opens;
  }

  Key NewKey() const override { return format_.format().NewKey(); }

 private:
  Error Decrypt(ByteSink& out, const Key& key, ByteSource& reader, int64_t length) const {
    std::array<uint8_t, kObjectHeaderSize> header{};
    HV_RETURN_IF_ERROR(format_.ReadHeader(kObject, reader, length, kKindDataObject, header));
    if (length < kMinObject || length > kMaxObject) return FormatErr(kObject, "length");
    // Wrapped only after the header was read, which is why 13 is added back below.
    CountingSource counted(reader);
    HV_RETURN_IF_ERROR(Stream(format_.format(), key, header)
                           .Open([&](std::span<const uint8_t> chunk) { return out.Write(chunk); }, kObject, counted));
    // Known only once the stream has ended, with its chunks already written; the error makes
    // DecryptObject discard them. A 29-byte object declared as 30 counts 16, and 16 + 13 is not
    // 30.
    if (counted.count() + static_cast<int64_t>(kObjectHeaderSize) != length) return FormatErr(kObject, "length");
    return Error();
  }

  const ContainerFormat format_;
  const std::shared_ptr<IAtomicFS> fs_;
};

}  // namespace

Error MemoryPlaintext::Write(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return Error();
}

Result<std::shared_ptr<IDekAdapter>> NewDekAdapter(std::string prefix, std::string magic,
                                                   std::shared_ptr<primitives::IRandomSource> random,
                                                   std::shared_ptr<IAtomicFS> fs) {
  // Checked ahead of the file system, so a bad prefix or magic is the error reported when both are
  // wrong.
  HV_ASSIGN_OR_RETURN(ContainerFormat format, ContainerFormat::New(std::move(prefix), std::move(magic), std::move(random)));
  if (!fs) return errors::New("e2e: no file system");
  return std::shared_ptr<IDekAdapter>(std::make_shared<DekAdapter>(std::move(format), std::move(fs)));
}

}  // namespace hollvane::adapters::e2e
