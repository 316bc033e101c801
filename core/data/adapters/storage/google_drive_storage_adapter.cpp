#include "core/data/adapters/storage/google_drive_storage_adapter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/storage/manifest_names.h"
#include "core/data/adapters/storage/provider_manifests.h"
#include "core/data/adapters/storage/storage_http.h"
#include "core/data/consts/errors.h"
#include "core/data/models/bytes.h"

namespace hollvane::adapters {
using namespace ::hollvane::consts;  // NOLINT: the error values
using nlohmann::json;

namespace {

constexpr const char* kRootName = "Hollvane Backup";
constexpr const char* kFolderMime = "application/vnd.google-apps.folder";

const Error ErrDriveUploadLength = errors::New("backup: upload stream is not of its announced size");

std::string Escape(std::string_view s, bool query) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && query) {
      out.push_back('+');
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A name or id inside a single-quoted Drive query literal.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

// The reasons a Drive error answer gives: "error.errors[].reason" and, in
// the newer form, "error.details[].reason".
std::vector<std::string> DriveErrorReasons(const std::string& body) {
  std::vector<std::string> out;
  json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || !doc.contains("error") || !doc["error"].is_object()) return out;
  for (const char* list : {"errors", "details"}) {
    const json& items = doc["error"].contains(list) ? doc["error"][list] : json();
    if (!items.is_array()) continue;
    for (const json& e : items)
      if (e.is_object() && e.contains("reason") && e["reason"].is_string()) out.push_back(e["reason"]);
  }
  return out;
}

bool HasReason(const std::string& body, std::initializer_list<std::string_view> wanted) {
  for (const std::string& r : DriveErrorReasons(body))
    if (std::find(wanted.begin(), wanted.end(), r) != wanted.end()) return true;
  return false;
}

// Drive's throttling: 429, or a 403 whose reason is a rate limit. A daily
// limit is not among them: it lasts until the next day, past any backoff.
bool DriveThrottled(const HttpResponse& resp) {
  return resp.Status == 429 ||
         (resp.Status == 403 && HasReason(resp.Body, {"userRateLimitExceeded", "rateLimitExceeded"}));
}

bool DriveRetryable(const HttpResponse& resp) { return DriveThrottled(resp) || ServerFailure(resp.Status); }

const RetryRules kDriveRules{DriveRetryable, [](const HttpResponse& resp) { return resp.Status == 401; }};

// The failure of an answer Drive gave to `what`, after its retries: a
// full Drive only for the reason that says so, a rate limit, a failure of
// Drive's own, another refusal, or any other status.
Error DriveFailure(const std::string& what, const HttpResponse& resp, bool with_body = true) {
  const std::string text = with_body ? HttpStatusError(what, resp.Status, resp.Body).Message()
                                     : what + " (" + std::to_string(resp.Status) + ")";
  if (resp.Status == 401) return ErrBackupUnauthorized;
  if (resp.Status == 403 && HasReason(resp.Body, {"storageQuotaExceeded"})) return ErrBackupQuotaExceeded;
  if (DriveThrottled(resp)) return errors::WrapWithMessage(ErrBackupRateLimited, text);
  if (ServerFailure(resp.Status)) return errors::WrapWithMessage(ErrBackupProviderUnavailable, text);
  if (resp.Status == 403) return errors::WrapWithMessage(ErrBackupProviderRefused, text);
  return errors::New(text);
}

// The end (exclusive) of the bytes a session says it holds: its "Range"
// header, "bytes=0-<last>"; none stored without one.
std::optional<int64_t> StoredUpTo(const HttpHeader& header) {
  if (!header.Has("Range")) return 0;
  const std::string range = header.Get("Range");
  const size_t dash = range.rfind('-');
  if (!range.starts_with("bytes=0-") || dash + 1 >= range.size()) return std::nullopt;
  const std::string last = range.substr(dash + 1);
  if (last.size() > 18 || !std::all_of(last.begin(), last.end(), ::isdigit)) return std::nullopt;
  return std::stoll(last) + 1;
}

Result<json> ParseObject(const std::string& body) {
  json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return errors::New("backup: google drive: malformed JSON answer");
  return doc;
}

std::string FirstFileID(const json& doc) {
  if (!doc.contains("files") || !doc["files"].is_array() || doc["files"].empty()) return "";
  const json& f = doc["files"][0];
  return f.is_object() && f.contains("id") && f["id"].is_string() ? f["id"].get<std::string>() : "";
}

std::string Text(const json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : "";
}

// A folder as a search or its creation names it; a time Drive gave none of
// sorts last, so that a folder Drive dates is preferred.
GoogleDriveStorageAdapter::FolderEntry FolderOf(const json& item) {
  return {Text(item, "id"), ParseRfc3339(Text(item, "createdTime")).value_or(Time::max())};
}

// Two computers that made their first backup at once leave two folders of
// one name; every computer takes the oldest (then the least id), so that
// all of them read and write the same one.
const GoogleDriveStorageAdapter::FolderEntry* Oldest(const std::vector<GoogleDriveStorageAdapter::FolderEntry>& all) {
  const GoogleDriveStorageAdapter::FolderEntry* best = nullptr;
  for (const auto& f : all)
    if (!best || std::tie(f.Created, f.ID) < std::tie(best->Created, best->ID)) best = &f;
  return best;
}

// One answer of a paged file listing: each file object through `take`,
// then the token of the next page ("" after the last). An answer that is
// not a listing is an error, never an end: a shorter list would make stored
// files look absent. So is a token already followed: a server that kept
// answering "more" would grow the list until the caller gave up.
Result<std::string> ReadFilePage(const std::string& body, std::set<std::string>& followed, const char* repeated,
                                 const std::function<void(const json& file)>& take) {
  json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
  const auto files = doc.is_object() ? doc.find("files") : doc.end();
  const auto next = doc.is_object() ? doc.find("nextPageToken") : doc.end();
  if (!doc.is_object() || (files != doc.end() && !files->is_array()) ||
      (next != doc.end() && !next->is_string() && !next->is_null())) {
    return errors::New("backup: google drive: malformed listing");
  }
  if (files != doc.end()) {
    for (const json& f : *files) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string()) {
        return errors::New("backup: google drive: malformed listing");
      }
      take(f);
    }
  }
  const std::string page = next != doc.end() && next->is_string() ? next->get<std::string>() : "";
  if (!page.empty() && !followed.insert(page).second) return errors::New(repeated);
  return page;
}

// Follows a paged file listing to its end: `get` fetches the page of a
// token ("" for the first), `refused` makes the error of an answer that is
// not 200. Nothing is kept of a listing that fails part way.
Error FollowFilePages(const Context& ctx, const std::function<Result<HttpResponse>(const std::string& page)>& get,
                      const std::function<Error(const HttpResponse&)>& refused, const char* repeated,
                      const std::function<void(const json& file)>& take, const std::function<void()>& forget) {
  std::set<std::string> followed;
  Error err;
  for (std::string page;;) {
    if ((err = ctx.Err())) break;
    Result<HttpResponse> resp = get(page);
    if (!resp.ok()) {
      err = resp.error();
      break;
    }
    if (resp->Status != 200) {
      err = refused(*resp);
      break;
    }
    Result<std::string> next = ReadFilePage(resp->Body, followed, repeated, take);
    if (!next.ok()) {
      err = next.error();
      break;
    }
    if (next->empty()) return {};
    page = *next;
  }
  forget();
  return err;
}

}  // namespace

std::string QueryEscape(std::string_view s) { return Escape(s, true); }
std::string PathEscape(std::string_view s) { return Escape(s, false); }

GoogleDriveStorageAdapter::GoogleDriveStorageAdapter(std::shared_ptr<IOAuthAdapter> oauth, HTTPAdapter http,
                                                     std::string endpoint, ProviderRetry retry,
                                                     DriveClientRecord client)
    : oauth_(std::move(oauth)),
      http_(std::move(http)),
      endpoint_(std::move(endpoint)),
      retry_(std::move(retry)),
      client_(std::move(client)) {}

std::shared_ptr<GoogleDriveStorageAdapter> NewGoogleDriveStorageAdapter(std::shared_ptr<IOAuthAdapter> oauth,
                                                                        HTTPAdapter http, std::string endpoint,
                                                                        ProviderRetry retry,
                                                                        DriveClientRecord client) {
  return std::make_shared<GoogleDriveStorageAdapter>(std::move(oauth), std::move(http), std::move(endpoint),
                                                     std::move(retry), std::move(client));
}

bool GoogleDriveStorageAdapter::IsConnected(const Context& ctx) { return oauth_ && oauth_->IsConnected(ctx); }

Result<ProviderToken> GoogleDriveStorageAdapter::AccessToken(const Context& ctx) {
  if (!oauth_) return ErrBackupNotConnected;
  Result<std::string> token = oauth_->Token(ctx);
  if (!token.ok() || token->empty()) return ErrBackupNotConnected;
  return ProviderToken(oauth_, *token);
}

Result<HttpResponse> GoogleDriveStorageAdapter::Send(const Context& ctx, ProviderToken& token, HttpRequest req,
                                                     OnBroken broken, bool transfer) {
  return SendWithRetries(
      ctx, retry_, kDriveRules, &token,
      [&]() {
        req.Header.Set("Authorization", token.Bearer());
        return transfer ? http_.Transfer(ctx, req) : http_.Do(ctx, req);
      },
      broken);
}

Result<HttpResponse> GoogleDriveStorageAdapter::Get(const Context& ctx, ProviderToken& token,
                                                    const std::string& path_and_query) {
  HttpRequest req;
  req.Method = "GET";
  req.URL = endpoint_ + path_and_query;
  return Send(ctx, token, std::move(req), OnBroken::kSendAgain);
}

Result<std::string> GoogleDriveStorageAdapter::GetAccountEmail(const Context& ctx) {
  if (oauth_) {
    Result<std::string> stored = oauth_->AccountEmail(ctx);
    if (stored.ok() && !stored->empty()) return stored;
  }
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  HV_ASSIGN_OR_RETURN(HttpResponse resp, Get(ctx, token, "/drive/v3/about?fields=user(emailAddress)"));
  if (resp.Status != 200) return std::string();
  json doc = json::parse(resp.Body, nullptr, false);
  std::string email = doc.is_object() && doc.contains("user") ? Text(doc["user"], "emailAddress") : "";
  // The address is only remembered to save a request next time.
  if (!email.empty()) (void)oauth_->SetAccountEmail(email);
  return email;
}

Result<std::vector<GoogleDriveStorageAdapter::FolderEntry>> GoogleDriveStorageAdapter::SearchFolders(
    const Context& ctx, ProviderToken& token, const std::string& name, const std::string& parent) {
  std::string q = "name = " + Quote(name) + " and mimeType = '" + kFolderMime + "' and trashed = false";
  if (!parent.empty()) q += " and " + Quote(parent) + " in parents";
  HV_ASSIGN_OR_RETURN(HttpResponse found, Get(ctx, token,
                                              "/drive/v3/files?q=" + QueryEscape(q) +
                                                  "&fields=files(id,name,createdTime)&orderBy=createdTime&spaces=drive"));
  // Only an answer that says "none" leads to creating the folder: a failed
  // search would otherwise make a second folder and hide what the first
  // one holds.
  if (found.Status != 200) return DriveFailure("backup: look up folder " + json(name).dump() + " failed", found);
  HV_ASSIGN_OR_RETURN(json list, ParseObject(found.Body));
  std::vector<FolderEntry> out;
  if (list.contains("files") && list["files"].is_array())
    for (const json& f : list["files"])
      if (FolderEntry e = FolderOf(f); !e.ID.empty()) out.push_back(std::move(e));
  return out;
}

Result<std::string> GoogleDriveStorageAdapter::FindOrCreateFolder(const Context& ctx, ProviderToken& token,
                                                                  const std::string& name,
                                                                  const std::string& parent) {
  HV_ASSIGN_OR_RETURN(std::vector<FolderEntry> found, SearchFolders(ctx, token, name, parent));
  if (!found.empty()) return Oldest(found)->ID;

  json body{{"name", name}, {"mimeType", kFolderMime}};
  if (!parent.empty()) body["parents"] = json::array({parent});
  HttpRequest req;
  req.Method = "POST";
  req.URL = endpoint_ + "/drive/v3/files?fields=id,createdTime";
  req.Header.Set("Content-Type", "application/json; charset=UTF-8");
  req.Body = body.dump();
  // Sent once when its exchange breaks: a second folder would be made.
  HV_ASSIGN_OR_RETURN(HttpResponse created, Send(ctx, token, std::move(req), OnBroken::kFail));
  if (created.Status != 200 && created.Status != 201)
    return DriveFailure("backup: create folder " + json(name).dump() + " failed", created);
  HV_ASSIGN_OR_RETURN(json item, ParseObject(created.Body));
  const FolderEntry made = FolderOf(item);
  if (made.ID.empty()) return errors::New("backup: create folder " + json(name).dump() + ": answer without id");

  // Another computer may have made a folder of this name in the same
  // moment, and the one that is not the oldest must stay empty: search
  // again before anything goes in. Drive's search lags behind a create, so
  // it is asked until it lists the folder just made, by which time an
  // older one is listed too.
  std::vector<FolderEntry> seen{made};
  for (int search = 0; search < kSearchesAfterCreate; ++search) {
    if (search > 0) HV_RETURN_IF_ERROR(retry_.Pause(ctx, search - 1, HttpHeader()).error());
    HV_ASSIGN_OR_RETURN(found, SearchFolders(ctx, token, name, parent));
    bool listed = false;
    for (FolderEntry& f : found) {
      if (f.ID == made.ID) {
        listed = true;
        seen.front() = f;  // the listing's time of it, as every computer sees it
      } else {
        seen.push_back(std::move(f));
      }
    }
    if (listed) break;
  }
  const std::string oldest = Oldest(seen)->ID;
  // Nothing was written into it yet, and nothing will be: removing it
  // spares the family a second folder of the same name. A folder left
  // behind costs nothing, as every computer takes the oldest.
  if (oldest != made.ID) (void)DeleteFile(ctx, token, made.ID);
  return oldest;
}

Result<std::string> GoogleDriveStorageAdapter::FolderID(const Context& ctx, Folder which) {
  auto slot = [&]() -> std::string& {
    return which == Folder::kRoot ? root_id_ : which == Folder::kObjects ? objects_id_ : manifests_id_;
  };
  {
    std::shared_lock l(mu_);
    if (!slot().empty()) return slot();
  }
  std::unique_lock l(mu_);
  if (!slot().empty()) return slot();
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  if (root_id_.empty()) {
    HV_RETURN_IF_ERROR(CheckClient(ctx));
    HV_ASSIGN_OR_RETURN(std::string root, FindOrCreateFolder(ctx, token, kRootName, ""));
    root_id_ = root;
  }
  if (which == Folder::kRoot) return root_id_;
  HV_ASSIGN_OR_RETURN(std::string id,
                      FindOrCreateFolder(ctx, token, which == Folder::kObjects ? "objects" : "manifests", root_id_));
  slot() = id;
  return id;
}

Error GoogleDriveStorageAdapter::CheckClient(const Context& ctx) {
  if (!client_.Current || !client_.Recorded) return {};
  const std::string current = client_.Current();
  HV_ASSIGN_OR_RETURN(std::string recorded, client_.Recorded(ctx));
  if (!recorded.empty() && recorded != current)
    return errors::WrapWithMessage(ErrGoogleClientChanged, ErrGoogleClientChanged.Message() + " (" + recorded + ")");
  // Recorded before anything is made, so that no layout exists whose
  // client is not known.
  if (recorded.empty() && !current.empty() && client_.Record) HV_RETURN_IF_ERROR(client_.Record(ctx, current));
  return {};
}

Result<std::string> GoogleDriveStorageAdapter::FindFileID(const Context& ctx, ProviderToken& token,
                                                          const std::string& name, const std::string& folder) {
  std::string q = "name = " + Quote(name) + " and " + Quote(folder) + " in parents and trashed = false";
  HV_ASSIGN_OR_RETURN(HttpResponse resp,
                      Get(ctx, token, "/drive/v3/files?q=" + QueryEscape(q) + "&fields=files(id)&spaces=drive"));
  // A failed lookup is not "absent": taken as absent it would upload a
  // second copy, or report a stored object as missing.
  if (resp.Status != 200) return DriveFailure("backup: look up " + json(name).dump() + " failed", resp);
  HV_ASSIGN_OR_RETURN(json doc, ParseObject(resp.Body));
  return FirstFileID(doc);
}

Result<bool> GoogleDriveStorageAdapter::HasObject(const Context& ctx, const std::string& id) {
  HV_ASSIGN_OR_RETURN(std::string folder, FolderID(ctx, Folder::kObjects));
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  HV_ASSIGN_OR_RETURN(std::string file, FindFileID(ctx, token, id, folder));
  return !file.empty();
}

Error GoogleDriveStorageAdapter::UploadObject(const Context& ctx, const std::string& id, ByteSource& data,
                                              int64_t size) {
  return PutObject(ctx, id, data, size, /*look_up=*/true);
}

Error GoogleDriveStorageAdapter::UploadListedObject(const Context& ctx, const std::string& id, ByteSource& data,
                                                    int64_t size, const std::vector<std::string>& listed_absent) {
  const bool listed = std::find(listed_absent.begin(), listed_absent.end(), ProviderID()) != listed_absent.end();
  return PutObject(ctx, id, data, size, /*look_up=*/!listed);
}

Error GoogleDriveStorageAdapter::PutObject(const Context& ctx, const std::string& id, ByteSource& data, int64_t size,
                                           bool look_up) {
  HV_ASSIGN_OR_RETURN(std::string folder, FolderID(ctx, Folder::kObjects));
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  if (look_up) {
    HV_ASSIGN_OR_RETURN(std::string existing, FindFileID(ctx, token, id, folder));
    if (!existing.empty()) return ErrBackupObjectExists;
  }
  return UploadFile(ctx, token, id, folder, data, size).error();
}

Result<std::string> GoogleDriveStorageAdapter::UploadFile(const Context& ctx, ProviderToken& token,
                                                          const std::string& name, const std::string& folder,
                                                          ByteSource& src, int64_t size) {
  if (size > 0 && size <= kMultipartLimit) return MultipartUpload(ctx, token, name, folder, src, size);
  return ResumableUpload(ctx, token, name, folder, src, size);
}

Result<std::string> GoogleDriveStorageAdapter::MultipartUpload(const Context& ctx, ProviderToken& token,
                                                               const std::string& name, const std::string& folder,
                                                               ByteSource& src, int64_t size) {
  // The payload is at most one chunk: it is read whole first, so that a
  // throttled request can be sent again. One that ends early or goes on
  // past its size fails before anything is sent, so Drive never completes
  // a file of another length.
  std::string payload(static_cast<size_t>(size), '\0');
  for (size_t at = 0; at < payload.size();) {
    HV_ASSIGN_OR_RETURN(size_t n, src.Read({reinterpret_cast<uint8_t*>(payload.data()) + at, payload.size() - at}));
    if (n == 0) return ErrDriveUploadLength;
    at += n;
  }
  uint8_t extra = 0;
  HV_ASSIGN_OR_RETURN(size_t more, src.Read({&extra, 1}));
  if (more != 0) return ErrDriveUploadLength;

  // A random boundary: no payload can hold it by chance.
  std::array<uint8_t, 16> rnd{};
  HV_RETURN_IF_ERROR(primitives::SystemRandom()->Read(rnd));
  const std::string boundary = "hollvane-" + models::HexLower(rnd);
  HttpRequest req;
  req.Method = "POST";
  req.URL = endpoint_ + "/upload/drive/v3/files?uploadType=multipart";
  req.Header.Set("Content-Type", "multipart/related; boundary=" + boundary);
  req.Body = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
             json{{"name", name}, {"parents", json::array({folder})}}.dump() + "\r\n--" + boundary +
             "\r\nContent-Type: application/octet-stream\r\n\r\n" + payload + "\r\n--" + boundary + "--\r\n";
  // Sent once when its exchange breaks: Drive would keep a second file.
  HV_ASSIGN_OR_RETURN(HttpResponse resp, Send(ctx, token, std::move(req), OnBroken::kFail, /*transfer=*/true));
  if (resp.Status != 200 && resp.Status != 201) return DriveFailure("backup: multipart upload failed", resp);
  HV_ASSIGN_OR_RETURN(json item, ParseObject(resp.Body));
  std::string id = Text(item, "id");
  if (id.empty()) return errors::New("backup: upload did not complete");
  return id;
}

Result<std::string> GoogleDriveStorageAdapter::ResumableUpload(const Context& ctx, ProviderToken& token,
                                                               const std::string& name, const std::string& folder,
                                                               ByteSource& src, int64_t size) {
  HttpRequest init;
  init.Method = "POST";
  init.URL = endpoint_ + "/upload/drive/v3/files?uploadType=resumable";
  init.Header.Set("Content-Type", "application/json; charset=UTF-8");
  init.Header.Set("X-Upload-Content-Type", "application/octet-stream");
  if (size >= 0) init.Header.Set("X-Upload-Content-Length", std::to_string(size));
  init.Body = json{{"name", name}, {"parents", json::array({folder})}}.dump();
  // A session started twice leaves one unused, which Drive forgets.
  HV_ASSIGN_OR_RETURN(HttpResponse started, Send(ctx, token, std::move(init), OnBroken::kSendAgain));
  if (started.Status != 200 && started.Status != 201)
    return DriveFailure("backup: resumable upload init failed", started);
  std::string session = started.Header.Get("Location");
  if (session.empty()) return errors::New("backup: missing resumable session location");

  // One chunk buffer, plus one byte read ahead when the length is unknown,
  // so that the last chunk can name the total even when the stream ends on
  // a chunk boundary.
  std::vector<uint8_t> buf(kChunk);
  std::optional<uint8_t> carry;
  bool ended = false;
  Error read_err;
  int64_t offset = 0;
  std::string file_id;
  bool sent_any = false;
  for (;;) {
    HV_RETURN_IF_ERROR(ctx.Err());
    size_t n = 0;
    if (carry) {
      buf[n++] = *carry;
      carry.reset();
    }
    while (!ended && !read_err && n < buf.size()) {
      Result<size_t> got = src.Read(std::span(buf).subspan(n));
      if (!got.ok()) read_err = got.error();
      else if (*got == 0) ended = true;
      else n += *got;
    }
    if (!ended && !read_err && size < 0) {
      uint8_t one = 0;
      Result<size_t> got = src.Read({&one, 1});
      if (!got.ok()) read_err = got.error();
      else if (*got == 0) ended = true;
      else carry = one;
    }
    if (n == 0) {
      if (read_err) return read_err;
      if (sent_any) break;
    }
    std::string total = size > 0 ? std::to_string(size) : ended ? std::to_string(offset + n) : "*";
    HV_ASSIGN_OR_RETURN(file_id, PushChunk(ctx, session, std::span(buf).first(n), offset, total));
    sent_any = true;
    offset += static_cast<int64_t>(n);
    if (read_err) return read_err;
    if (ended && !carry) break;
  }
  if (file_id.empty()) return errors::New("backup: upload did not complete");
  return file_id;
}

Result<std::string> GoogleDriveStorageAdapter::PushChunk(const Context& ctx, const std::string& session,
                                                         std::span<const uint8_t> data, int64_t offset,
                                                         const std::string& total) {
  const int64_t end = offset + static_cast<int64_t>(data.size());
  int64_t stored = offset;  // what the session holds, as far as it has said
  bool ask = false;         // ask for the session's state instead of sending
  int failures = 0;         // in a row, without progress
  for (;;) {
    HttpRequest req;
    req.Method = "PUT";
    req.URL = session;
    if (ask || data.empty()) {
      // The session's state, or the request that completes an empty file.
      req.Header.Set("Content-Length", "0");
      req.Header.Set("Content-Range", "bytes */" + total);
      req.Body = std::string();
    } else {
      const size_t from = static_cast<size_t>(stored - offset);
      req.Header.Set("Content-Length", std::to_string(data.size() - from));
      req.Header.Set("Content-Range",
                     "bytes " + std::to_string(stored) + "-" + std::to_string(end - 1) + "/" + total);
      req.Body = std::string(reinterpret_cast<const char*>(data.data()) + from, data.size() - from);
    }
    Result<HttpResponse> resp = http_.Transfer(ctx, req);
    if (resp.ok() && (resp->Status == 200 || resp->Status == 201)) {
      HV_ASSIGN_OR_RETURN(json item, ParseObject(resp->Body));
      return Text(item, "id");
    }
    if (resp.ok() && resp->Status == 308) {
      std::optional<int64_t> held = StoredUpTo(resp->Header);
      // Bytes before this chunk are gone from the buffer: a session that
      // forgot them cannot be completed from here.
      if (!held || *held < offset || *held > end)
        return errors::New("backup: upload session reports a range outside the bytes sent: " +
                           resp->Header.Get("Range"));
      if (*held == end) return std::string();
      const bool progress = *held > stored;
      stored = *held;
      if (std::exchange(ask, false)) continue;  // the state asked for: send the rest
      if (progress) {
        failures = 0;
        continue;
      }
      const Error stuck = errors::New("backup: upload session stores no more of the chunk");
      if (++failures >= retry_.Attempts) return stuck;
      HV_ASSIGN_OR_RETURN(bool waited, retry_.Pause(ctx, failures - 1, resp->Header));
      if (!waited) return stuck;
      continue;
    }
    // A transport failure or a failure of Drive's own leaves the chunk's
    // fate unknown: the session is asked what it holds, after the wait.
    HV_RETURN_IF_ERROR(ctx.Err());
    const bool again = resp.ok() ? DriveRetryable(*resp) : BrokenExchange(ctx, resp.error());
    const Error failed = resp.ok() ? DriveFailure("backup: upload chunk failed", *resp) : resp.error();
    if (!again || ++failures >= retry_.Attempts) return failed;
    HV_ASSIGN_OR_RETURN(bool waited, retry_.Pause(ctx, failures - 1, resp.ok() ? resp->Header : HttpHeader()));
    if (!waited) return failed;
    ask = true;
  }
}

Result<ClosableByteSource> GoogleDriveStorageAdapter::DownloadFile(const Context& ctx, ProviderToken& token,
                                                                   const std::string& id) {
  HV_ASSIGN_OR_RETURN(RetriedDownload dl,
                      OpenWithRetries(ctx, retry_, kDriveRules, token, http_.TransferClient(),
                                      [url = endpoint_ + "/drive/v3/files/" + PathEscape(id) + "?alt=media"] {
                                        HttpRequest req;
                                        req.Method = "GET";
                                        req.URL = url;
                                        return req;
                                      }));
  const HttpResponse& resp = dl.Head;
  if (resp.Status == 200) return ClosableByteSource(std::move(dl.Stream));
  if (resp.Status == 404) return ErrBackupCorrupted;
  return DriveFailure("backup: download failed", resp);
}

Error GoogleDriveStorageAdapter::DeleteFile(const Context& ctx, ProviderToken& token, const std::string& id) {
  HttpRequest req;
  req.Method = "DELETE";
  req.URL = endpoint_ + "/drive/v3/files/" + PathEscape(id);
  HV_ASSIGN_OR_RETURN(HttpResponse resp, Send(ctx, token, std::move(req), OnBroken::kSendAgain));
  if (resp.Status == 204 || resp.Status == 404) return {};
  return DriveFailure("backup: delete manifest failed", resp, /*with_body=*/false);
}

Result<ClosableByteSource> GoogleDriveStorageAdapter::DownloadObject(const Context& ctx, const std::string& id) {
  HV_ASSIGN_OR_RETURN(std::string folder, FolderID(ctx, Folder::kObjects));
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  HV_ASSIGN_OR_RETURN(std::string file, FindFileID(ctx, token, id, folder));
  if (file.empty()) return ErrBackupCorrupted;
  return DownloadFile(ctx, token, file);
}

Error GoogleDriveStorageAdapter::EachObjectFile(
    const Context& ctx, const std::string& fields,
    const std::function<void(const std::string& id, const std::string& name)>& add) {
  HV_ASSIGN_OR_RETURN(std::string folder, FolderID(ctx, Folder::kObjects));
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  const std::string q = QueryEscape(Quote(folder) + " in parents and trashed = false");
  return FollowFilePages(
      ctx,
      [&](const std::string& page) {
        std::string url = "/drive/v3/files?q=" + q + "&fields=" + fields + "&spaces=drive&pageSize=1000";
        if (!page.empty()) url += "&pageToken=" + QueryEscape(page);
        return Get(ctx, token, url);
      },
      [](const HttpResponse& resp) { return DriveFailure("backup: list objects failed", resp); },
      "backup: repeated object page",
      [&](const json& f) {
        if (std::string name = Text(f, "name"); !name.empty()) add(Text(f, "id"), name);
      },
      [] {});
}

Error GoogleDriveStorageAdapter::ListObjects(const Context& ctx, std::vector<std::string>& ids) {
  ids.clear();
  Error err = EachObjectFile(ctx, "nextPageToken,files(name)",
                             [&](const std::string&, const std::string& name) { ids.push_back(name); });
  if (err) ids.clear();
  return err;
}

Error GoogleDriveStorageAdapter::ListObjectFiles(const Context& ctx, ObjectFiles& files) {
  files.clear();
  Error err = EachObjectFile(ctx, "nextPageToken,files(id,name)", [&](const std::string& id, const std::string& name) {
    if (!id.empty()) files[name].push_back(id);
  });
  if (err) files.clear();
  return err;
}

Result<ClosableByteSource> GoogleDriveStorageAdapter::DownloadObjectFile(const Context& ctx, const std::string& file) {
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  return DownloadFile(ctx, token, file);
}

Error GoogleDriveStorageAdapter::DeleteObjects(const Context& ctx, const std::vector<std::string>& ids) {
  HV_ASSIGN_OR_RETURN(std::string folder, FolderID(ctx, Folder::kObjects));
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  for (const auto& id : ids) {
    HV_RETURN_IF_ERROR(ctx.Err());
    // Deleting is tidying: an object that cannot be found or deleted now
    // stays and costs space only.
    Result<std::string> file = FindFileID(ctx, token, id, folder);
    if (file.ok() && !file->empty()) (void)DeleteFile(ctx, token, *file);
  }
  return {};
}

Error GoogleDriveStorageAdapter::ListManifestItems(const Context& ctx, ProviderToken& token,
                                                   const std::string& folder, std::vector<BackupManifestInfo>& out) {
  out.clear();
  const std::string q = Quote(folder) + " in parents and trashed = false";
  return FollowFilePages(
      ctx,
      [&](const std::string& page) {
        std::string url = "/drive/v3/files?fields=" + QueryEscape("nextPageToken,files(id,name,size,createdTime)");
        if (!page.empty()) url += "&pageToken=" + QueryEscape(page);
        url += "&q=" + QueryEscape(q) + "&spaces=drive";
        return Get(ctx, token, url);
      },
      [](const HttpResponse& resp) { return DriveFailure("backup: list manifests failed", resp, /*with_body=*/false); },
      "backup: repeated manifest page",
      [&](const json& f) {
        BackupManifestInfo info;
        info.ID = Text(f, "id");
        info.Filename = Text(f, "name");
        info.Sequence = ParseManifestSequence(info.Filename);
        std::string size = Text(f, "size");
        if (!size.empty() && std::all_of(size.begin(), size.end(), ::isdigit) && size.size() < 19)
          info.Size = std::stoll(size);
        info.UpdatedAt = ParseRfc3339(Text(f, "createdTime")).value_or(Time{});
        out.push_back(std::move(info));
      },
      [&] { out.clear(); });
}

Error GoogleDriveStorageAdapter::ListManifests(const Context& ctx, std::vector<BackupManifestInfo>& out) {
  out.clear();
  HV_ASSIGN_OR_RETURN(std::string folder, FolderID(ctx, Folder::kManifests));
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  HV_RETURN_IF_ERROR(ListManifestItems(ctx, token, folder, out));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Sequence > b.Sequence; });
  return {};
}

Error GoogleDriveStorageAdapter::StageManifest(const Context& ctx, int64_t sequence, ByteSource& data, int64_t size,
                                               BackupManifestInfo& staged) {
  staged = {};
  HV_ASSIGN_OR_RETURN(std::string folder, FolderID(ctx, Folder::kManifests));
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  HV_ASSIGN_OR_RETURN(std::string name, NewManifestFilename(sequence));
  HV_ASSIGN_OR_RETURN(std::string id, UploadFile(ctx, token, name, folder, data, size));
  if (id.empty()) return errors::New("backup: missing uploaded manifest ID");
  staged = {id, sequence, name, size, std::chrono::system_clock::now()};
  return {};
}

Error GoogleDriveStorageAdapter::SaveManifest(const Context& ctx, int64_t sequence, ByteSource& data, int64_t size) {
  BackupManifestInfo staged;
  HV_RETURN_IF_ERROR(StageManifest(ctx, sequence, data, size, staged));
  // Rotation keeps the newest five; old snapshots left behind cost space,
  // never the save.
  std::vector<BackupManifestInfo> list;
  if (ListManifests(ctx, list) || list.size() < 6) return {};
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  for (size_t i = 5; i < list.size(); ++i) (void)DeleteFile(ctx, token, list[i].ID);
  return {};
}

Result<ClosableByteSource> GoogleDriveStorageAdapter::ReadManifest(const Context& ctx, const std::string& id) {
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  return DownloadFile(ctx, token, id);
}

Error GoogleDriveStorageAdapter::DeleteManifestFile(const Context& ctx, const std::string& id) {
  HV_ASSIGN_OR_RETURN(ProviderToken token, AccessToken(ctx));
  return DeleteFile(ctx, token, id);
}

Error GoogleDriveStorageAdapter::DeleteManifest(const Context& ctx, int64_t sequence) {
  return DeleteListedManifest(*this, ctx, sequence);
}

Result<LatestManifest> GoogleDriveStorageAdapter::GetLatestManifest(const Context& ctx) {
  return ReadLatestListedManifest(*this, ctx);
}

}  // namespace hollvane::adapters
