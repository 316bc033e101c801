/*
 * Keeps backup objects and manifests as files in two Dropbox folders, reached through the Dropbox
 * HTTP API. An operation first turns the OAuth connection into a bearer token, then sends its
 * request through the shared retry helpers, and last maps the status and text of the answer to the
 * backup's own error values. Uploads pass through UploadData, which picks one request or a chunked
 * session; either way, a refused conflict after a lost answer is settled by comparing size and
 * content hash with the stored file. Two atomic flags remember which folders exist: a folder must
 * be there before an upload, listings refresh its flag, and an upload that finds it gone clears
 * it.
 */
#include "core/data/adapters/storage/dropbox_storage_adapter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "core/data/adapters/primitives/sha2.h"
#include "core/data/adapters/storage/manifest_names.h"
#include "core/data/adapters/storage/provider_manifests.h"
#include "core/data/adapters/storage/storage_http.h"
#include "core/data/consts/errors.h"
#include "core/data/models/bytes.h"

namespace hollvane::adapters {
using namespace ::hollvane::consts;  // NOLINT: the error values
using nlohmann::json;

namespace {

// Both paths begin with a slash and end without one: Join adds the separator, and FolderKnown
// compares against this value to choose a flag.
constexpr const char* kObjectsPath = "/objects";
constexpr const char* kManifestsPath = "/manifests";
constexpr size_t kDeleteBatch = 500;

// Error kinds are found by searching the raw answer for Dropbox's error text, so this also works
// on a body that is not valid JSON.
bool Contains(const std::string& body, const char* needle) { return body.find(needle) != std::string::npos; }

std::string Join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// Parses without exceptions: a body that is not JSON becomes an ordinary Error the callers can
// return. The kind of value is not checked, so callers still test for an object before reading
// fields.
Result<json> ParseBody(const std::string& body) {
  json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return errors::New("backup: dropbox: malformed JSON answer");
  return doc;
}

// An upload refused because its folder is not there (removed since the
// adapter made it); wrapped into the status failure.
const Error ErrDropboxFolderMissing = errors::New("backup: dropbox folder missing");
const Error ErrDropboxUploadLength = errors::New("backup: upload stream is not of its announced size");

// Dropbox's throttling: 429, and the contention of parallel writes into
// one folder tree, which Dropbox answers as a refused write.
bool DropboxRetryable(const HttpResponse& resp) {
  return resp.Status == 429 || ServerFailure(resp.Status) ||
         (resp.Status == 409 && Contains(resp.Body, "too_many_write_operations"));
}

// The second rule picks out a 401 whose body names an expired access token. Other 401 answers do
// not match it and end as ErrBackupUnauthorized in DropboxFailure.
const RetryRules kDropboxRules{DropboxRetryable, [](const HttpResponse& resp) {
                                 return resp.Status == 401 && Contains(resp.Body, "expired_access_token");
                               }};

// The failure of an answer Dropbox gave to `what`, after its retries.
Error DropboxFailure(const std::string& what, const HttpResponse& resp) {
  // Built before the cases are told apart, because the wrapped errors below reuse its message to
  // keep the status and body readable.
  const Error plain = HttpStatusError(what, resp.Status, resp.Body);
  if (resp.Status == 401) return ErrBackupUnauthorized;
  // The upload callers look for this wrapped error with errors::Is and then clear the folder's
  // flag, so the folder is made again before the next upload.
  if (resp.Status == 409 && Contains(resp.Body, "path/not_found"))
    return errors::WrapWithMessage(ErrDropboxFolderMissing, plain.Message());
  if (resp.Status == 409 && Contains(resp.Body, "insufficient_space")) return ErrBackupQuotaExceeded;
  // With server failures taken out, what is left of the retryable answers is 429 and the 409 of
  // too many write operations; both are reported as rate limiting.
  if (DropboxRetryable(resp) && !ServerFailure(resp.Status))
    return errors::WrapWithMessage(ErrBackupRateLimited, plain.Message());
  if (ServerFailure(resp.Status)) return errors::WrapWithMessage(ErrBackupProviderUnavailable, plain.Message());
  return plain;
}

// An append refused because the session already holds `want` bytes: the
// earlier attempt of the same chunk arrived after all.
bool AlreadyAppended(const HttpResponse& resp, uint64_t want) {
  // The caller passes the offset expected after its chunk. For a chunk of 50 bytes sent at offset
  // 100, `want` is 150: a correct_offset of 150 means the chunk is already in the session, while
  // 100 or 120 means it is not.
  if (resp.Status != 409 || !Contains(resp.Body, "incorrect_offset")) return false;
  json doc = json::parse(resp.Body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || !doc.contains("error") || !doc["error"].is_object()) return false;
  // Both branches give a temporary, which the reference keeps alive. A missing offset becomes a
  // null value and fails the number test below.
  const json& at = doc["error"].contains("correct_offset") ? doc["error"]["correct_offset"] : json();
  return at.is_number_unsigned() && at.get<uint64_t>() == want;
}

// The outcome of an attempt is unknown: it may have been carried out.
bool Uncertain(const Result<HttpResponse>& resp) { return !resp.ok() || ServerFailure(resp->Status); }

// Dropbox's content hash: SHA-256 over the SHA-256 digests of each 4 MiB
// block, so that a file Dropbox holds can be compared with what was sent
// without reading it back.
class ContentHasher {
 public:
  // 4,194,304 bytes. The block borders are part of the hash's definition, so another size would
  // give hashes that never match Dropbox's for files longer than a block.
  static constexpr size_t kBlock = 4u << 20;
  void Update(std::span<const uint8_t> data) {
    while (!data.empty()) {
      // Takes no more than the open block still has room for, so the result does not depend on how
      // the data was cut. With 3 MiB in the block, a call with 5 MiB closes it after 1 MiB and
      // then fills and closes another with the remaining 4.
      const size_t n = std::min(data.size(), kBlock - in_block_);
      block_->Update(data.first(n));
      in_block_ += n;
      data = data.subspan(n);
      if (in_block_ == kBlock) EndBlock();
    }
  }
  std::string Finish() {
    // Only a started block is closed here. A 10 MiB file gives three digests (4, 4 and 2 MiB), 96
    // bytes to hash again; an 8 MiB file gives two, with no digest of an empty third block; an
    // empty file hashes an empty list.
    if (in_block_ > 0) EndBlock();
    primitives::Sha256Digest all = primitives::Sha256(digests_);
    return models::HexLower(all);
  }

 private:
  void EndBlock() {
    primitives::Sha256Digest d{};
    block_->Finish(d);
    digests_.insert(digests_.end(), d.begin(), d.end());
    // A finished hasher is replaced by a new one, so that each block's digest starts from nothing.
    block_ = std::make_unique<primitives::Hasher>(primitives::HashKind::kSha256);
    in_block_ = 0;
  }
  std::unique_ptr<primitives::Hasher> block_ = std::make_unique<primitives::Hasher>(primitives::HashKind::kSha256);
  size_t in_block_ = 0;
  std::vector<uint8_t> digests_;
};

// With autorename off, a taken path is refused rather than stored under another name.
// strict_conflict makes "add" refuse even a file with identical contents, which is why a repeated
// upload has to recognise its own earlier attempt through StoredAsSent.
json UploadArg(const std::string& path, const char* mode) {
  return {{"path", path}, {"mode", mode}, {"autorename", false}, {"mute", true}, {"strict_conflict", true}};
}

// A source read whole into memory, to be sent again after a refusal.
class KeptBytes final : public RewindableByteSource {
 public:
  explicit KeptBytes(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<uint8_t> out) override {
    // Once all bytes are handed out this is zero, which readers take as the end; Rewind makes the
    // same bytes available again.
    const size_t n = std::min(out.size(), data_.size() - at_);
    std::copy_n(data_.data() + at_, n, out.data());
    at_ += n;
    return n;
  }
  Error Rewind() override {
    at_ = 0;
    return {};
  }

 private:
  std::string data_;
  size_t at_ = 0;
};

}  // namespace

std::string DropboxApiArg(const json& arg) { return arg.dump(-1, ' ', /*ensure_ascii=*/true); }

// One file of a folder listing, as ListFolder reads it. Text fields the answer lacks are empty and
// a missing size is 0, so users of the struct must allow for blanks.
struct DropboxStorageAdapter::Listed {
  std::string Name, PathLower, PathDisplay, ServerModified;
  int64_t Size = 0;
};

DropboxStorageAdapter::DropboxStorageAdapter(std::shared_ptr<IOAuthAdapter> oauth, HTTPAdapter http,
                                             DropboxEndpoints endpoints, ProviderRetry retry)
    : oauth_(std::move(oauth)), http_(std::move(http)), endpoints_(std::move(endpoints)), retry_(std::move(retry)) {}

std::shared_ptr<DropboxStorageAdapter> NewDropboxStorageAdapter(std::shared_ptr<IOAuthAdapter> oauth,
                                                                HTTPAdapter http, DropboxEndpoints endpoints,
                                                                ProviderRetry retry) {
  return std::make_shared<DropboxStorageAdapter>(std::move(oauth), std::move(http), std::move(endpoints),
                                                 std::move(retry));
}

bool DropboxStorageAdapter::IsConnected(const Context& ctx) { return oauth_ && oauth_->IsConnected(ctx); }

Result<ProviderToken> DropboxStorageAdapter::AccessToken(const Context& ctx) {
  // The connection's own failure is not passed on: to the backup every way
  // of lacking a token means the same thing.
  if (!oauth_) return ErrBackupNotConnected;
  Result<std::string> token = oauth_->Token(ctx);
  // An empty token counts as none, so no request goes out with an empty bearer.
  if (!token.ok() || token->empty()) return ErrBackupNotConnected;
  return ProviderToken(oauth_, *token);
}

Result<HttpResponse> DropboxStorageAdapter::Send(const Context& ctx, ProviderToken& token,
                                                 const std::function<HttpRequest()>& make, bool transfer,
                                                 bool* uncertain) {
  // Every request that goes through here holds its whole body, and carried
  // out twice does what it does once (a second finish or upload of a stored
  // file is recognised as such), so a broken exchange is sent again.
  return SendWithRetries(
      ctx, retry_, kDropboxRules, &token,
      [&]() {
        // The request is built again for each attempt and the bearer read at that moment, so a
        // token replaced between attempts is the one sent.
        HttpRequest req = make();
        req.Header.Set("Authorization", token.Bearer());
        Result<HttpResponse> resp = transfer ? http_.Transfer(ctx, req) : http_.Do(ctx, req);
        // Only ever set, never cleared: one doubtful attempt matters even when a later one gets a
        // clear answer. Callers therefore start with false.
        if (uncertain && Uncertain(resp)) *uncertain = true;
        return resp;
      },
      OnBroken::kSendAgain);
}

// Tells whether the file at `path` has exactly the size and content hash of what was sent. A
// look-up that fails or an answer that cannot be read gives false, so doubt ends as the upload's
// failure and not as a success.
bool DropboxStorageAdapter::StoredAsSent(const Context& ctx, ProviderToken& token, const std::string& path,
                                         int64_t size, const std::string& content_hash) {
  Result<HttpResponse> resp = Rpc(ctx, token, "/2/files/get_metadata", json{{"path", path}}.dump());
  if (!resp.ok() || resp->Status != 200) return false;
  json doc = json::parse(resp->Body, nullptr, /*allow_exceptions=*/false);
  // An answer without a tag is taken as a file; one tagged otherwise, such as a folder, never
  // matches.
  if (!doc.is_object() || doc.value(".tag", "file") != "file") return false;
  const json* stored_size = doc.contains("size") ? &doc["size"] : nullptr;
  return stored_size && stored_size->is_number_integer() && stored_size->get<int64_t>() == size &&
         doc.value("content_hash", "") == content_hash;
}

// Reads the source again from its start and reports through `size` the bytes actually read, not an
// announced number. The source is left at its end, so it must be rewound before it is sent again.
Result<std::string> DropboxStorageAdapter::HashOfSent(RewindableByteSource& src, int64_t& size) {
  HV_RETURN_IF_ERROR(src.Rewind());
  ContentHasher hash;
  std::vector<uint8_t> buf(1u << 20);
  size = 0;
  for (;;) {
    HV_ASSIGN_OR_RETURN(size_t n, src.Read(buf));
    if (n == 0) return hash.Finish();
    hash.Update(std::span(buf).first(n));
    size += static_cast<int64_t>(n);
  }
}

// The form of the JSON calls: the arguments are the body, sent to the API host. File contents go
// to the content host instead, with their arguments in a header.
Result<HttpResponse> DropboxStorageAdapter::Rpc(const Context& ctx, ProviderToken& token, const std::string& path,
                                                const std::string& body) {
  return Send(
      ctx, token,
      [&] {
        HttpRequest req;
        req.Method = "POST";
        req.URL = endpoints_.API + path;
        req.Header.Set("Content-Type", "application/json");
        req.Body = body;
        return req;
      },
      /*transfer=*/false);
}

Result<std::string> DropboxStorageAdapter::GetAccountEmail(const Context& ctx) {
  if (oauth_) {
    Result<std::string> stored = oauth_->AccountEmail(ctx);
    // A failed or empty look-up of the remembered address is not an error; the account is then
    // asked over the network.
    if (stored.ok() && !stored->empty()) return stored;
  }
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  HV_ASSIGN_OR_RETURN(HttpResponse resp, Send(
                                             ctx, token,
                                             [&] {
                                               // This endpoint takes no arguments, so the request
                                               // has neither body nor content type and is not sent
                                               // through Rpc.
                                               HttpRequest req;
                                               req.Method = "POST";
                                               req.URL = endpoints_.API + "/2/users/get_current_account";
                                               return req;
                                             },
                                             /*transfer=*/false));
  if (resp.Status == 401) return ErrBackupUnauthorized;
  // A 200 without a usable address, such as an empty or non-text email, falls through to the
  // failure below.
  if (resp.Status == 200) {
    json doc = json::parse(resp.Body, nullptr, false);
    if (doc.is_object() && doc.contains("email") && doc["email"].is_string() &&
        !doc["email"].get<std::string>().empty()) {
      std::string email = doc["email"].get<std::string>();
      // The address is only remembered to save a request next time.
      (void)oauth_->SetAccountEmail(email);
      return email;
    }
  }
  return HttpStatusError("backup: dropbox get_current_account failed", resp.Status, resp.Body);
}

Error DropboxStorageAdapter::EnsureFolder(const Context& ctx, ProviderToken& token, const std::string& path) {
  std::string body = json{{"path", path}, {"autorename", false}}.dump();
  HV_ASSIGN_OR_RETURN(HttpResponse resp, Rpc(ctx, token, "/2/files/create_folder_v2", body));
  if (resp.Status == 200) return {};
  // The folder being there already is as good as making it, so the call can be repeated. A file
  // standing at that path gives another conflict text and stays an error.
  if (resp.Status == 409 && Contains(resp.Body, "path/conflict/folder")) return {};
  return DropboxFailure("backup: dropbox create_folder failed", resp);
}

// Every path but the objects folder gets the manifests flag, so a third folder would need a flag
// and a case of its own here.
std::atomic<bool>& DropboxStorageAdapter::FolderKnown(const std::string& folder) {
  return folder == kObjectsPath ? objects_known_ : manifests_known_;
}

Error DropboxStorageAdapter::KnownFolder(const Context& ctx, ProviderToken& token, std::atomic<bool>& known,
                                         const std::string& path) {
  // The usual case costs one atomic read and no lock.
  if (known.load()) return {};
  // Held across the request, so that uploads starting at once make the
  // folder once.
  std::lock_guard lock(folders_mu_);
  // Asked again under the lock, since another thread may have made the folder while this one
  // waited. If the request below fails, the flag stays false and the next caller tries again.
  if (known.load()) return {};
  HV_RETURN_IF_ERROR(EnsureFolder(ctx, token, path));
  known.store(true);
  return {};
}

Error DropboxStorageAdapter::ListFolder(const Context& ctx, ProviderToken& token, const std::string& folder,
                                        int limit, const char* failure, std::vector<Listed>& out) {
  out.clear();
  std::string path = "/2/files/list_folder";
  std::string body = json{{"path", folder}, {"recursive", false}, {"limit", limit}}.dump();
  // A cursor already followed means the server keeps answering "more": the
  // list would grow until the caller gave up.
  std::set<std::string> followed;
  // Each `break` in the loop leaves its reason here and ends at the clear below the loop, so an
  // error is never returned with some of the entries.
  Error err;
  for (bool first = true;; first = false) {
    if ((err = ctx.Err())) break;
    Result<HttpResponse> resp = Rpc(ctx, token, path, body);
    if (!resp.ok()) {
      err = resp.error();
      break;
    }
    // Only the first page can mean "no folder yet". The same answer to a later page falls to the
    // status check below and is an error.
    if (first && (resp->Status == 404 || (resp->Status == 409 && Contains(resp->Body, "path/not_found")))) {
      // The folder has not been made yet: nothing is stored. Any other
      // refusal is an error: an empty listing would make stored objects
      // look absent.
      FolderKnown(folder).store(false);
      out.clear();
      return {};
    }
    if (first && resp->Status == 200) FolderKnown(folder).store(true);
    // A later page that fails (an expired cursor among them) is an error:
    // an empty or partial listing would make stored objects look absent.
    if (resp->Status != 200) {
      err = DropboxFailure(failure, *resp);
      break;
    }
    Result<json> doc = ParseBody(resp->Body);
    if (!doc.ok()) {
      err = doc.error();
      break;
    }
    // The object test must come first: looking up a key in an array or a string throws, and this
    // line stands outside the try. A missing "entries" reads as null and is refused as well.
    if (!doc->is_object() || !(*doc)["entries"].is_array()) {
      err = errors::New("backup: dropbox: malformed listing");
      break;
    }
    try {
      for (const auto& e : (*doc)["entries"]) {
        std::string tag = e.value(".tag", "");
        // Leaves out folders and other entries that are not files; an entry without a tag counts
        // as a file.
        if (!tag.empty() && tag != "file") continue;
        Listed l;
        l.Name = e.value("name", "");
        l.PathLower = e.value("path_lower", "");
        l.PathDisplay = e.value("path_display", "");
        l.ServerModified = e.value("server_modified", "");
        l.Size = e.value("size", int64_t{0});
        out.push_back(std::move(l));
      }
      std::string cursor = doc->value("cursor", "");
      // The one way out with entries: the server says nothing is left. An empty cursor matters
      // only when more is promised, so it is tested after this.
      if (!doc->value("has_more", false)) return {};
      if (cursor.empty()) {
        err = errors::New("backup: dropbox: malformed listing: more without a cursor");
        break;
      }
      // insert reports false for a cursor seen before, which catches longer cycles (A, B, A) as
      // well as the same cursor twice in a row.
      if (!followed.insert(cursor).second) {
        err = errors::New("backup: dropbox: repeated listing cursor");
        break;
      }
      // The cursor stands for the folder and limit of the first request, so later pages send
      // nothing else.
      path = "/2/files/list_folder/continue";
      body = json{{"cursor", cursor}}.dump();
    } catch (const json::exception& e) {
      // Reached when a field has the wrong type, for example a size given as text: value() uses
      // its default only for a missing key and throws otherwise.
      err = errors::New(std::string("backup: dropbox: malformed listing: ") + e.what());
      break;
    }
  }
  out.clear();
  return err;
}

Result<bool> DropboxStorageAdapter::HasObject(const Context& ctx, const std::string& id) {
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  HV_ASSIGN_OR_RETURN(HttpResponse resp,
                      Rpc(ctx, token, "/2/files/get_metadata", json{{"path", Join(kObjectsPath, id)}}.dump()));
  if (resp.Status == 200) return true;
  // Dropbox answers a path it does not find with 409, so that status means absent here and not
  // failure.
  if (resp.Status == 404 || resp.Status == 409) return false;
  return DropboxFailure("backup: dropbox get_metadata failed", resp);
}

Error DropboxStorageAdapter::UploadObject(const Context& ctx, const std::string& id, ByteSource& data, int64_t size) {
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  HV_RETURN_IF_ERROR(KnownFolder(ctx, token, objects_known_, kObjectsPath));
  // The first object upload may therefore make two folders; once both flags are set neither call
  // sends a request. `data` has not been read yet if one of them fails.
  HV_RETURN_IF_ERROR(KnownFolder(ctx, token, manifests_known_, kManifestsPath));
  Error err = UploadData(ctx, token, Join(kObjectsPath, id), data, size, "add");
  // Removed since it was made: the next upload makes it again.
  if (err && errors::Is(err, ErrDropboxFolderMissing)) objects_known_.store(false);
  return err;
}

Error DropboxStorageAdapter::UploadData(const Context& ctx, ProviderToken& token, const std::string& path,
                                        ByteSource& src, int64_t size, const char* mode) {
  // Compared as unsigned, so a negative size becomes a huge one and takes the session path, which
  // reads to the end of the source and does not use the number.
  if (static_cast<uint64_t>(size) > static_cast<uint64_t>(kSingleUploadLimit))
    return SessionUpload(ctx, token, path, src, mode);
  // These can be sent again without a copy: one source can start over, the other has no bytes.
  if (dynamic_cast<RewindableByteSource*>(&src) != nullptr || size == 0)
    return SimpleUpload(ctx, token, path, src, size, mode);
  // A source that cannot start again (the backup's pipe) is kept in memory
  // up to one session chunk, so that a refused request can be sent again;
  // a longer one goes through a session, whose requests hold their chunk.
  std::string head(std::min<size_t>(static_cast<size_t>(size), kSessionChunk), '\0');
  size_t n = 0;
  // A read may give fewer bytes than asked for, so it is repeated until the head is full or the
  // source ends.
  while (n < head.size()) {
    HV_ASSIGN_OR_RETURN(size_t got, src.Read({reinterpret_cast<uint8_t*>(head.data()) + n, head.size() - n}));
    if (got == 0) break;
    n += got;
  }
  // Ended before its announced size: a file of another length is never
  // stored.
  if (n < head.size()) return ErrDropboxUploadLength;
  // The head holds the whole file, so one request is enough. With a size one byte above
  // kSessionChunk, the head fills with a chunk, n differs from size, and the session below sends
  // the head first and then reads the last byte from `src`.
  if (static_cast<int64_t>(n) == size) {
    KeptBytes kept(std::move(head));
    return SimpleUpload(ctx, token, path, kept, size, mode);
  }
  return SessionUpload(ctx, token, path, src, mode, std::move(head));
}

Error DropboxStorageAdapter::SimpleUpload(const Context& ctx, ProviderToken& token, const std::string& path,
                                          ByteSource& src, int64_t size, const char* mode) {
  // Only a source that can rewind is sent again; the others come here
  // with no bytes to send (UploadData).
  auto* rewindable = dynamic_cast<RewindableByteSource*>(&src);
  bool sent = false;
  bool uncertain = false;  // an attempt that may have stored the file
  // A copy, so that turning retries off for one source leaves the shared rules as they are.
  RetryRules rules = kDropboxRules;
  const bool again = rewindable || size == 0;
  if (!again) rules.Retryable = nullptr;
  auto send = [&]() -> Result<HttpResponse> {
    // Rewound only from the second attempt on; the first reads from where the source stands. A
    // failed rewind ends the upload, as the body could no longer be sent whole.
    if (sent && rewindable) HV_RETURN_IF_ERROR(rewindable->Rewind());
    sent = true;
    HttpRequest req;
    req.Method = "POST";
    req.URL = endpoints_.Content + "/2/files/upload";
    req.Header.Set("Authorization", token.Bearer());
    req.Header.Set("Dropbox-API-Arg", DropboxApiArg(UploadArg(path, mode)));
    req.Header.Set("Content-Type", "application/octet-stream");
    if (size == 0) {
      req.Body = std::string();
    } else {
      // The body is streamed from the source rather than held in the request. That is why this
      // upload has its own sender with a rewind instead of going through Send.
      req.BodySource = BodyFrom(src);
      req.BodySize = size;
    }
    Result<HttpResponse> resp = http_.Transfer(ctx, req);
    if (Uncertain(resp)) uncertain = true;
    return resp;
  };
  HV_ASSIGN_OR_RETURN(HttpResponse resp, SendWithRetries(ctx, retry_, rules, &token, send,
                                                         again ? OnBroken::kSendAgain : OnBroken::kFail));
  if (resp.Status == 200) return {};
  if (resp.Status == 409 && Contains(resp.Body, "conflict")) {
    // The conflict may be this upload's own earlier attempt, stored though
    // its answer was lost; then the file is stored, and no one else's.
    if (uncertain) {
      int64_t sent_size = 0;
      // An empty file may come without a source that can rewind; its hash is that of no blocks,
      // and sent_size stays 0.
      Result<std::string> hash = rewindable ? HashOfSent(*rewindable, sent_size) : ContentHasher().Finish();
      if (hash.ok() && StoredAsSent(ctx, token, path, sent_size, *hash)) return {};
    }
    // Reached when no attempt was in doubt or the stored file differs: the path was taken by
    // another file, which is left as it was.
    return ErrBackupObjectExists;
  }
  if (resp.Status == 429)
    return errors::WrapWithMessage(ErrBackupRateLimited, "backup: dropbox rate limited (429): " + resp.Body);
  return DropboxFailure("backup: dropbox upload failed", resp);
}

// Sends the file in chunks: start carries the first, append_v2 each full one after it, and finish
// the rest together with the path. No file appears at the path before finish commits it, so giving
// up earlier leaves nothing stored there.
Error DropboxStorageAdapter::SessionUpload(const Context& ctx, ProviderToken& token, const std::string& path,
                                           ByteSource& src, const char* mode, std::string head) {
  std::vector<uint8_t> buf(kSessionChunk);
  // Fills the buffer until full or the source ends; `ended` tells which.
  // The bytes read ahead by the caller come first.
  auto fill = [&](size_t& n, bool& ended) -> Error {
    // `head` is used up by the first fill, as it is no longer than the buffer; later calls find it
    // empty and read only from `src`.
    n = std::min(head.size(), buf.size());
    std::copy_n(head.data(), n, buf.data());
    head.erase(0, n);
    ended = false;
    while (n < buf.size()) {
      Result<size_t> got = src.Read(std::span(buf).subspan(n));
      if (!got.ok()) return got.error();
      if (*got == 0) {
        ended = true;
        break;
      }
      n += *got;
    }
    return {};
  };
  // Every request of the session holds its chunk, so a refused one is
  // sent again as it was.
  auto send = [&](const std::string& endpoint, const json& arg, size_t n, bool* uncertain = nullptr) {
    return Send(
        ctx, token,
        [&] {
          HttpRequest req;
          req.Method = "POST";
          req.URL = endpoints_.Content + endpoint;
          req.Header.Set("Dropbox-API-Arg", DropboxApiArg(arg));
          req.Header.Set("Content-Type", "application/octet-stream");
          // Copied from the buffer for each attempt. The buffer must not be refilled until the
          // request is settled, which holds because fill and send take turns.
          req.Body = std::string(reinterpret_cast<const char*>(buf.data()), n);
          return req;
        },
        /*transfer=*/true, uncertain);
  };
  // Every byte of the file, in order, for the check of a finish whose
  // answer was lost.
  ContentHasher hash;

  size_t n = 0;
  bool ended = false;
  HV_RETURN_IF_ERROR(fill(n, ended));
  hash.Update(std::span(buf).first(n));
  // A source without bytes needs no session and is stored as an empty file by a single request.
  if (n == 0) {
    KeptBytes empty{std::string()};
    return SimpleUpload(ctx, token, path, empty, 0, mode);
  }
  HV_ASSIGN_OR_RETURN(HttpResponse start, send("/2/files/upload_session/start", json{{"close", false}}, n));
  if (start.Status != 200) return DropboxFailure("backup: upload_session/start failed", start);
  HV_ASSIGN_OR_RETURN(json started, ParseBody(start.Body));
  std::string session = started.is_object() ? started.value("session_id", "") : "";
  if (session.empty()) return errors::New("backup: dropbox: upload session without an id");
  // Counts the bytes the session holds. Each append and the finish must name this position, or
  // Dropbox refuses them with incorrect_offset.
  uint64_t offset = n;
  size_t last = 0;  // bytes of the finishing request
  // With a source of 2.5 chunks, start sends the first, one append the second at offset 1 chunk,
  // and the half is left in the buffer for finish. With exactly 2 chunks the next fill gives
  // nothing and finish has no bytes. A source shorter than a chunk went out whole with start and
  // skips the loop.
  while (!ended) {
    HV_RETURN_IF_ERROR(ctx.Err());
    HV_RETURN_IF_ERROR(fill(n, ended));
    hash.Update(std::span(buf).first(n));
    if (n == 0) break;
    if (ended) {
      last = n;
      break;
    }
    json arg{{"cursor", {{"session_id", session}, {"offset", offset}}}, {"close", false}};
    HV_ASSIGN_OR_RETURN(HttpResponse resp, send("/2/files/upload_session/append_v2", arg, n));
    // An append sent again after its answer was lost is refused though its bytes arrived; that
    // counts as success, and the offset moves on just as after a 200.
    if (resp.Status != 200 && !AlreadyAppended(resp, offset + n))
      return DropboxFailure("backup: upload_session/append_v2 failed", resp);
    offset += n;
  }
  json arg{{"cursor", {{"session_id", session}, {"offset", offset}}}, {"commit", UploadArg(path, mode)}};
  bool uncertain = false;  // an attempt that may have committed the file
  HV_ASSIGN_OR_RETURN(HttpResponse fin, send("/2/files/upload_session/finish", arg, last, &uncertain));
  if (fin.Status == 200) return {};
  // A finish sent again after one that committed the file but lost its
  // answer finds the session used up, or the file in the way: the file is
  // stored when it holds exactly these bytes.
  const bool conflict = fin.Status == 409 && Contains(fin.Body, "conflict");
  // Tested before the plain conflict below, because that would report this upload's own file as
  // someone else's. The expected size is what the session held plus the finishing bytes, and the
  // hash covers every chunk in order.
  if (uncertain && fin.Status == 409 && (conflict || Contains(fin.Body, "lookup_failed")) &&
      StoredAsSent(ctx, token, path, static_cast<int64_t>(offset + last), hash.Finish()))
    return {};
  if (conflict) return ErrBackupObjectExists;
  return DropboxFailure("backup: upload_session/finish failed", fin);
}

Result<ClosableByteSource> DropboxStorageAdapter::DownloadFile(const Context& ctx, ProviderToken& token,
                                                               const std::string& path) {
  // The request maker holds copies of the URL and argument, so it refers to nothing that ends with
  // this call.
  HV_ASSIGN_OR_RETURN(RetriedDownload dl, OpenWithRetries(ctx, retry_, kDropboxRules, token, http_.TransferClient(),
                                                          [url = endpoints_.Content + "/2/files/download",
                                                           arg = DropboxApiArg(json{{"path", path}})] {
                                                            HttpRequest req;
                                                            req.Method = "POST";
                                                            req.URL = url;
                                                            req.Header.Set("Dropbox-API-Arg", arg);
                                                            return req;
                                                          }));
  const HttpResponse& resp = dl.Head;
  if (resp.Status == 200) return ClosableByteSource(std::move(dl.Stream));
  // A file that is not there means the backup refers to something it no longer has, so it is
  // reported as corrupted and not as a provider failure. Manifests read through here get the same
  // error.
  if (resp.Status == 404 || resp.Status == 409) return ErrBackupCorrupted;
  return DropboxFailure("backup: download failed", resp);
}

Result<ClosableByteSource> DropboxStorageAdapter::DownloadObject(const Context& ctx, const std::string& id) {
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  return DownloadFile(ctx, token, Join(kObjectsPath, id));
}

Error DropboxStorageAdapter::ListObjects(const Context& ctx, std::vector<std::string>& ids) {
  // Emptied before anything can fail, so an error never leaves the caller with ids from earlier.
  ids.clear();
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  std::vector<Listed> listed;
  // 2000 is a limit per page, not for the whole listing; ListFolder follows the cursor for the
  // rest.
  HV_RETURN_IF_ERROR(ListFolder(ctx, token, kObjectsPath, 2000, "backup: list_folder failed", listed));
  for (auto& l : listed) ids.push_back(std::move(l.Name));
  return {};
}

Error DropboxStorageAdapter::DeleteObjects(const Context& ctx, const std::vector<std::string>& ids) {
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  // 1200 ids go out as batches of 500, 500 and 200, one after another. A failure stops here and
  // leaves the earlier batches deleted.
  for (size_t at = 0; at < ids.size(); at += kDeleteBatch) {
    HV_RETURN_IF_ERROR(ctx.Err());
    json entries = json::array();
    for (size_t i = at; i < std::min(ids.size(), at + kDeleteBatch); ++i)
      entries.push_back({{"path", Join(kObjectsPath, ids[i])}});
    HV_ASSIGN_OR_RETURN(HttpResponse resp, Rpc(ctx, token, "/2/files/delete_batch", json{{"entries", entries}}.dump()));
    if (resp.Status != 200) return DropboxFailure("backup: dropbox delete_batch failed", resp);
    if (resp.Body.empty()) continue;
    HV_ASSIGN_OR_RETURN(json doc, ParseBody(resp.Body));
    std::string job = doc.is_object() && doc.contains("async_job_id") && doc["async_job_id"].is_string()
                          ? doc["async_job_id"].get<std::string>()
                          : "";
    // Dropbox may carry out a batch in the background and answer with a job id; the next batch
    // starts only when that job is complete. An answer without an id has no job to wait for.
    if (!job.empty()) HV_RETURN_IF_ERROR(WaitDeleteBatch(ctx, token, job));
  }
  return {};
}

// Asks once a second until the job is complete. It has no time limit of its own: the caller's
// context ends the wait, either at the check or during the sleep.
Error DropboxStorageAdapter::WaitDeleteBatch(const Context& ctx, ProviderToken& token, const std::string& job) {
  for (;;) {
    HV_RETURN_IF_ERROR(ctx.Err());
    HV_ASSIGN_OR_RETURN(HttpResponse resp,
                        Rpc(ctx, token, "/2/files/delete_batch/check", json{{"async_job_id", job}}.dump()));
    if (resp.Status != 200) return DropboxFailure("backup: dropbox delete_batch/check failed", resp);
    HV_ASSIGN_OR_RETURN(json doc, ParseBody(resp.Body));
    std::string tag = doc.is_object() && doc.contains(".tag") && doc[".tag"].is_string() ? doc[".tag"].get<std::string>() : "";
    if (tag == "complete") return {};
    // The tag is written as JSON, so quotes or control characters in it are escaped and an empty
    // one shows as "".
    if (tag != "in_progress") return errors::New("backup: unexpected Dropbox delete job state " + json(tag).dump());
    HV_RETURN_IF_ERROR(ctx.SleepFor(std::chrono::seconds(1)));
  }
}

Error DropboxStorageAdapter::DeleteFile(const Context& ctx, ProviderToken& token, const std::string& path) {
  HV_ASSIGN_OR_RETURN(HttpResponse resp, Rpc(ctx, token, "/2/files/delete_v2", json{{"path", path}}.dump()));
  // A file already gone counts as deleted, so deleting twice succeeds.
  if (resp.Status == 200 || resp.Status == 404 || resp.Status == 409) return {};
  return HttpStatusError("backup: delete file failed", resp.Status, resp.Body);
}

std::string DropboxStorageAdapter::ManifestPath(const std::string& id) const {
  // Ids from StageManifest and ListManifests are full paths and pass unchanged; a bare file name
  // "x" becomes "/manifests/x".
  return id.starts_with("/") ? id : Join(kManifestsPath, id);
}

Error DropboxStorageAdapter::StageManifest(const Context& ctx, int64_t sequence, ByteSource& data, int64_t size,
                                           BackupManifestInfo& staged) {
  // Cleared first, so a failed staging hands back a blank entry and not an older one.
  staged = {};
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  HV_RETURN_IF_ERROR(KnownFolder(ctx, token, manifests_known_, kManifestsPath));
  HV_ASSIGN_OR_RETURN(std::string name, NewManifestFilename(sequence));
  std::string path = Join(kManifestsPath, name);
  // Unlike objects, which are added and never replaced, a manifest is written over whatever stands
  // at its new name.
  Error err = UploadData(ctx, token, path, data, size, "overwrite");
  if (err && errors::Is(err, ErrDropboxFolderMissing)) manifests_known_.store(false);
  HV_RETURN_IF_ERROR(err);
  // The id is the full path, which ManifestPath accepts as it is; the size is the one passed in
  // and the time is the local clock's.
  staged = {path, sequence, name, size, std::chrono::system_clock::now()};
  return {};
}

Error DropboxStorageAdapter::SaveManifest(const Context& ctx, int64_t sequence, ByteSource& data, int64_t size) {
  BackupManifestInfo staged;
  HV_RETURN_IF_ERROR(StageManifest(ctx, sequence, data, size, staged));
  HV_RETURN_IF_ERROR(AccessToken(ctx).error());
  RotateManifests(ctx);
  return {};
}

void DropboxStorageAdapter::RotateManifests(const Context& ctx) {
  // Old snapshots that stay behind cost space, not safety: failures here
  // never fail the save.
  std::vector<BackupManifestInfo> list;
  // An Error that holds a failure tests as true, so a failed listing ends the clean-up before
  // anything is deleted.
  if (ListManifests(ctx, list)) return;
  Result<ProviderToken> token = AccessToken(ctx);
  if (!token.ok()) return;
  // The list comes sorted with the highest sequence first, so positions 0 to 4 are the ones kept.
  // With seven manifests, positions 5 and 6 are deleted; with five or fewer the loop does nothing.
  for (size_t i = 5; i < list.size(); ++i) (void)DeleteFile(ctx, *token, list[i].ID);
}

Result<ClosableByteSource> DropboxStorageAdapter::ReadManifest(const Context& ctx, const std::string& id) {
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  return DownloadFile(ctx, token, ManifestPath(id));
}

Error DropboxStorageAdapter::DeleteManifestFile(const Context& ctx, const std::string& id) {
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  return DeleteFile(ctx, token, ManifestPath(id));
}

Error DropboxStorageAdapter::DeleteManifest(const Context& ctx, int64_t sequence) {
  return DeleteListedManifest(*this, ctx, sequence);
}

Result<LatestManifest> DropboxStorageAdapter::GetLatestManifest(const Context& ctx) {
  return ReadLatestListedManifest(*this, ctx);
}

Error DropboxStorageAdapter::ListManifests(const Context& ctx, std::vector<BackupManifestInfo>& out) {
  out.clear();
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  std::vector<Listed> listed;
  HV_RETURN_IF_ERROR(ListFolder(ctx, token, kManifestsPath, 1000, "backup: list manifests failed", listed));
  for (auto& l : listed) {
    BackupManifestInfo info;
    // The path as displayed is preferred and the lower-case one stands in when it is missing.
    // Dropbox ignores case in paths, so either names the file.
    info.ID = l.PathDisplay.empty() ? l.PathLower : l.PathDisplay;
    info.Sequence = ParseManifestSequence(l.Name);
    info.Filename = l.Name;
    info.Size = l.Size;
    // A missing or unreadable time becomes the default Time and the entry stays listed; the order
    // below does not depend on it.
    info.UpdatedAt = ParseRfc3339(l.ServerModified).value_or(Time{});
    out.push_back(std::move(info));
  }
  // Sequences 3, 7, 5 come out as 7, 5, 3, and equal ones keep the order Dropbox listed them in.
  // RotateManifests relies on this order to decide what to delete.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Sequence > b.Sequence; });
  return {};
}

}  // namespace hollvane::adapters
