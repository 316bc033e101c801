/*
 * Connects one storage-provider account by the OAuth authorization-code flow with PKCE and keeps
 * its token record in the keyring. StartAuthFlow opens a loopback listener, returns the browser
 * address and leaves a thread in RunFlow, which takes the callback, trades the code for tokens
 * through Grant and files them with SaveLocked. Token and RenewToken read that record through
 * LoadLocked and refresh it when needed. mu_ guards the cached key and record and must be held by
 * callers of the methods ending in Locked; flows_mu_ guards the list of flow threads.
 */
#include "core/data/adapters/account/oauth_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>

#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/adapters/storage/google_drive_storage_adapter.h"
#include "core/data/consts/errors.h"
#include "core/data/models/bytes.h"
#include "core/data/models/record_json.h"
#include "core/data/models/unicode.h"

namespace hollvane::adapters {
using namespace ::hollvane::consts;  // NOLINT: the error values
using nlohmann::json;

const Error ErrOAuthClientNotConfigured = errors::New("backup: oauth client id / app key not configured");

namespace {

const Error kInvalidHttpRequest = errors::New("backup: invalid http request");
const Error kStateMismatch = errors::New("backup: oauth state mismatch");

// Keys and values are escaped before "=" and "&" are put between them, so separators inside the
// data cannot split a field. The map makes the field order the sorted order of the keys.
std::string Form(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k) + "=" + QueryEscape(v);
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns nothing for a broken escape. "%2F" gives 2 * 16 + 15 = 47, which is "/"; in "a%2" the
// second digit is missing, as 1 + 2 reaches the size 3. A "+" means a space in queries and forms
// but stands for itself in a path, hence the flag.
std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (s[i] == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// First value of each key of a query or form text.
std::optional<std::map<std::string, std::string>> ParseForm(std::string_view q) {
  // For "state=ab&&state=cd&flag" the result is state "ab" and flag "": the empty part is skipped,
  // try_emplace keeps the first value, and a part without "=" becomes a key with an empty value.
  // One broken escape rejects the whole text.
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    auto k = PercentDecode(part.substr(0, eq), true);
    auto v = PercentDecode(eq == std::string_view::npos ? "" : part.substr(eq + 1), true);
    if (!k || !v) return std::nullopt;
    out.try_emplace(*k, *v);
  }
  return out;
}

// The arguments go into the markup unescaped, so callers must pass fixed text. Messages taken from
// the callback are sent through TextAnswer instead.
std::string Page(const std::string& style_extra, const std::string& heading, const std::string& text) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Hollvane</title><style>"
         "body{font-family:sans-serif;text-align:center;padding:50px;background:#1e1e1e;color:#fff;}" +
         style_extra + "</style></head><body><h2>" + heading + "</h2><p>" + text + "</p></body></html>";
}

std::string HtmlAnswer(const std::string& status, const std::string& page) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

// Plain-text answers say what they are and are never sniffed as markup;
// echoed text loses its control characters so it cannot end the header.
std::string TextAnswer(const std::string& status, std::string body) {
  // Runs before Content-Length is computed, so the length fits the shortened body. The parameter
  // is unsigned because bytes of UTF-8 text from 0x80 up would be negative as signed char and be
  // dropped as well.
  std::erase_if(body, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void WriteAll(int fd, const std::string& data) {
  size_t at = 0;
  while (at < data.size()) {
    // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would end the
    // whole program. send may take part of the data, so the loop goes on from `at`.
    ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went away; nothing to tell it
    at += static_cast<size_t>(n);
  }
}

Error Errno(const std::string& what) { return errors::New(what + ": " + std::strerror(errno)); }

// Returns a listening socket that the caller must close. Port 0 lets the system pick a free port,
// which PortOf then reads back. Binding to the loopback address keeps the listener unreachable
// from other machines.
Result<int> ListenLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Errno("listen tcp");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    // The message is built before close, which may overwrite errno.
    Error err = Errno("listen tcp 127.0.0.1:" + std::to_string(port));
    ::close(fd);
    return err;
  }
  return fd;
}

int PortOf(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

// ---- record ----------------------------------------------------------------

std::string PersistedToken::MarshalJSON() const {
  // An ordered object keeps the members in the order written here. Empty optional members are left
  // out, while access_token and expiry are written in any case.
  nlohmann::ordered_json j;
  j["access_token"] = AccessToken;
  if (!TokenType.empty()) j["token_type"] = TokenType;
  if (!RefreshToken.empty()) j["refresh_token"] = RefreshToken;
  // An unset expiry is written as the first instant of year 1, which UnmarshalJSON turns back into
  // an unset one.
  j["expiry"] = IsZero(Expiry) ? "0001-01-01T00:00:00Z" : FormatRfc3339Nano(Expiry);
  if (!AccountID.empty()) j["account_id"] = AccountID;
  if (!Email.empty()) j["email"] = Email;
  return j.dump();
}

// Fills a local record and moves it into place at the very end, so a text that is refused leaves
// the object unchanged. The parser is told not to throw; malformed text then yields a value that
// is not an object and fails the first check.
Error PersistedToken::UnmarshalJSON(std::string_view text) {
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return errors::New("backup: oauth token record is not a JSON object");
  PersistedToken t;
  // A missing or null member counts as empty and is accepted; a member of another type fails the
  // record.
  auto str = [&](const char* k, std::string& out) -> bool {
    if (!j.contains(k) || j[k].is_null()) return true;
    if (!j[k].is_string()) return false;
    out = j[k].get<std::string>();
    return true;
  };
  std::string expiry;
  if (!str("access_token", t.AccessToken) || !str("token_type", t.TokenType) ||
      !str("refresh_token", t.RefreshToken) || !str("expiry", expiry) || !str("account_id", t.AccountID) ||
      !str("email", t.Email))
    return errors::New("backup: oauth token record has a member of the wrong type");
  if (!expiry.empty() && !expiry.starts_with("0001-01-01T00:00:00")) {
    std::optional<Time> at = ParseRfc3339(expiry);
    if (!at) return errors::New("backup: oauth token record has a bad expiry");
    t.Expiry = *at;
  }
  *this = std::move(t);
  return {};
}

// Spellings of one handle must lead to the same key: " @Alice " is trimmed, loses its "@" and is
// lowered to "alice" before hashing. The key ends in 32 hex digits, from the first 16 of the 32
// digest bytes. Without a prefix, a positive account id or a handle the result is empty, and
// ResolveKeyLocked takes an empty key as not connected.
std::string ScopedOAuthKeyringKey(const std::string& prefix, int64_t account_id, std::string_view handle) {
  std::string h(handle);
  h.erase(0, h.find_first_not_of(" \t\r\n\v\f"));
  h.erase(h.find_last_not_of(" \t\r\n\v\f") + 1);
  if (h.starts_with("@")) h.erase(0, 1);
  h = models::AsciiLower(h);
  if (prefix.empty() || account_id <= 0 || h.empty()) return "";
  auto digest = primitives::Sha256({reinterpret_cast<const uint8_t*>(h.data()), h.size()});
  return prefix + ":" + std::to_string(account_id) + ":" + models::HexLower(std::span(digest).first(16));
}

// ---- records under the account's key ---------------------------------------

OAuthAdapter::OAuthAdapter(OAuthSettings settings) : s_(std::move(settings)) {}

OAuthAdapter::~OAuthAdapter() {
  // Set before joining, because RunFlow looks at it between its waits for a connection and leaves
  // within about 100 ms. A flow in the middle of a code exchange finishes that first. Joining
  // under flows_mu_ cannot deadlock, as the flow threads do not take that mutex.
  stopping_ = true;
  std::lock_guard l(flows_mu_);
  for (FlowThread& f : flows_)
    if (f.thread.joinable()) f.thread.join();
}

Time OAuthAdapter::Now() const { return s_.Now ? s_.Now() : std::chrono::system_clock::now(); }

// Asks the provider for the key on each call, so a change of account is noticed at the next use.
// When the key differs or is gone, the cached record is dropped; otherwise one account would be
// served the tokens of another.
Result<std::string> OAuthAdapter::ResolveKeyLocked() {
  std::string key = s_.KeyringKeyProvider ? s_.KeyringKeyProvider() : "";
  if (key.empty()) {
    cached_key_.clear();
    token_.reset();
    return ErrBackupNotConnected;
  }
  if (key != cached_key_) {
    token_.reset();
    cached_key_ = key;
  }
  return key;
}

// Takes the record from memory if the key is unchanged, else from the keyring. A missing or empty
// item means not connected, while a keyring failure or an unreadable record is returned as its own
// error and is not cached.
Result<PersistedToken> OAuthAdapter::LoadLocked(const Context& ctx) {
  HV_ASSIGN_OR_RETURN(std::string key, ResolveKeyLocked());
  if (token_) return *token_;
  if (!s_.Keyring) return ErrBackupNotConnected;
  HV_ASSIGN_OR_RETURN(std::optional<std::vector<uint8_t>> stored, s_.Keyring->Get(ctx, key));
  if (!stored || stored->empty()) return ErrBackupNotConnected;
  PersistedToken t;
  HV_RETURN_IF_ERROR(t.UnmarshalJSON({reinterpret_cast<const char*>(stored->data()), stored->size()}));
  token_ = t;
  return t;
}

// The key is passed in because a sign-in may finish after the account was switched. Its record
// then goes to the keyring under its own key and leaves the cached record of the current account
// alone.
Error OAuthAdapter::SaveLocked(const Context& ctx, const std::string& key, PersistedToken record) {
  // Kept in memory first: a failed keyring write leaves the new tokens in
  // use for this run.
  if (key == cached_key_) token_ = record;
  if (!s_.Keyring) return {};
  std::string text = record.MarshalJSON();
  return s_.Keyring->Set(ctx, key, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Any failure to load the record, an unreachable keyring included, counts as not connected. The
// expiry plays no part here.
bool OAuthAdapter::IsConnected(const Context& ctx) {
  std::lock_guard l(mu_);
  Result<PersistedToken> t = LoadLocked(ctx);
  return t.ok() && (!t->AccessToken.empty() || !t->RefreshToken.empty());
}

Result<std::string> OAuthAdapter::AccountEmail(const Context& ctx) {
  std::lock_guard l(mu_);
  HV_ASSIGN_OR_RETURN(PersistedToken t, LoadLocked(ctx));
  if (t.Email.empty()) return ErrBackupNotConnected;
  return t.Email;
}

Error OAuthAdapter::SetAccountEmail(const std::string& email) {
  std::lock_guard l(mu_);
  Context ctx = Context::Background();
  // Loading and saving happen under one lock, so a token refreshed by another thread cannot be
  // overwritten with an older one. LoadLocked has also brought cached_key_ up to date for the save
  // below.
  HV_ASSIGN_OR_RETURN(PersistedToken t, LoadLocked(ctx));
  t.Email = email;
  return SaveLocked(ctx, cached_key_, std::move(t));
}

Error OAuthAdapter::Disconnect(const Context& ctx) {
  std::lock_guard l(mu_);
  // Has to come before the two clearing lines: it returns the key to delete, and it sets
  // cached_key_ itself.
  Result<std::string> key = ResolveKeyLocked();
  cached_key_.clear();
  token_.reset();
  // A record left in an unreachable keyring is removed by the next
  // disconnect or the token clean-up; disconnecting itself always works.
  if (key.ok() && s_.Keyring) (void)s_.Keyring->Delete(ctx, *key);
  return {};
}

// ---- token endpoint ----------------------------------------------------------

Result<PersistedToken> OAuthAdapter::Grant(const Context& ctx, std::map<std::string, std::string> form) {
  // Sends one form to the token endpoint and turns the answer into a record, for code exchange and
  // refresh alike. It touches neither the cache nor the keyring, so callers decide whether to hold
  // mu_.
  HttpRequest req;
  req.Method = "POST";
  req.URL = s_.TokenURL;
  req.Header.Set("Content-Type", "application/x-www-form-urlencoded");
  req.Body = Form(form);
  HV_ASSIGN_OR_RETURN(HttpResponse resp, s_.Http.Do(ctx, req));
  Time received = Now();
  if (resp.Body.size() > (1u << 20)) resp.Body.resize(1u << 20);
  std::string media = models::AsciiLower(resp.Header.Get("Content-Type"));
  // Cuts off parameters, so "application/json; charset=utf-8" is compared as "application/json".
  // Anything that is not a form or plain text, a missing type included, is read as JSON.
  media = media.substr(0, media.find(';'));
  media.erase(media.find_last_not_of(' ') + 1);
  std::map<std::string, std::string> f;
  int64_t expires_in = 0;
  Error parse_err;
  if (media == "application/x-www-form-urlencoded" || media == "text/plain") {
    auto parsed = ParseForm(resp.Body);
    if (!parsed) parse_err = errors::New("oauth2: cannot parse response: invalid form body");
    else f = *parsed;
    if (f.count("expires_in")) expires_in = std::atoll(f["expires_in"].c_str());
  } else {
    json j = json::parse(resp.Body, nullptr, false);
    if (!j.is_object()) {
      parse_err = errors::New("oauth2: cannot parse json: invalid JSON object");
    } else {
      for (const char* k : {"access_token", "token_type", "refresh_token", "error", "error_description", "error_uri"})
        if (j.contains(k) && j[k].is_string()) f[k] = j[k].get<std::string>();
      if (j.contains("expires_in")) {
        const json& e = j["expires_in"];
        // The lifetime may arrive as a number or as a quoted number. The size is tested as a
        // double first, since converting a too large double to an integer is undefined. The cap of
        // 2147483647 seconds, about 68 years, keeps the addition to the clock time in range.
        if (e.is_number()) expires_in = e.get<double>() > 2147483647.0 ? 2147483647 : e.get<int64_t>();
        else if (e.is_string()) expires_in = std::min<int64_t>(std::atoll(e.get<std::string>().c_str()), 2147483647);
      }
    }
  }
  bool failed_status = resp.Status < 200 || resp.Status > 299;
  // An "error" field counts as failure even with a 2xx status. This comes before the parse error
  // is looked at, so a 500 with an HTML body is reported by its status and text and not as bad
  // JSON.
  if (failed_status || !f["error"].empty()) {
    if (!f["error"].empty()) {
      // dump adds quotes and escapes control characters. RefreshLocked and ExchangeFor search this
      // message for codes such as invalid_grant, so the provider's words must stay in it.
      std::string text = "oauth2: " + json(f["error"]).dump();
      if (!f["error_description"].empty()) text += " " + json(f["error_description"]).dump();
      if (!f["error_uri"].empty()) text += " " + json(f["error_uri"]).dump();
      return errors::New(text);
    }
    return errors::New("oauth2: cannot fetch token: " + std::to_string(resp.Status) + "\nResponse: " + resp.Body);
  }
  if (parse_err) return parse_err;
  if (f["access_token"].empty()) return errors::New("oauth2: server response missing access_token");
  PersistedToken t;
  t.AccessToken = f["access_token"];
  t.TokenType = f["token_type"];
  t.RefreshToken = f["refresh_token"];
  // Counted from the moment the answer arrived. Without a positive lifetime the expiry stays
  // unset.
  if (expires_in > 0) t.Expiry = received + std::chrono::seconds(expires_in);
  return t;
}

Result<std::string> OAuthAdapter::Token(const Context& ctx) {
  std::lock_guard l(mu_);
  HV_ASSIGN_OR_RETURN(PersistedToken t, LoadLocked(ctx));
  if (t.AccessToken.empty() && t.RefreshToken.empty()) return ErrBackupNotConnected;
  // The 60 seconds are a margin for the request the token is meant for: with an expiry of 12:00:00
  // the stored token is served up to just before 11:59:00 and refreshed from then on. An unset
  // expiry does not pass this test either.
  if (!IsZero(t.Expiry) && !t.AccessToken.empty() && Now() + std::chrono::seconds(60) < t.Expiry)
    return t.AccessToken;
  // Nothing to refresh with, so the stored token is handed out whatever its expiry; the provider
  // has the last word on it.
  if (t.RefreshToken.empty()) return t.AccessToken;
  return RefreshLocked(ctx, t);
}

Result<std::string> OAuthAdapter::RenewToken(const Context& ctx, const std::string& refused) {
  std::lock_guard l(mu_);
  // mu_ stays held through the refresh. If two uploads report the same refused token, the second
  // waits here, then finds a different token stored and returns it without another request.
  HV_ASSIGN_OR_RETURN(PersistedToken t, LoadLocked(ctx));
  if (t.AccessToken.empty() && t.RefreshToken.empty()) return ErrBackupNotConnected;
  // Another task's refresh already replaced the refused token.
  if (!t.AccessToken.empty() && t.AccessToken != refused) return t.AccessToken;
  if (t.RefreshToken.empty()) return t.AccessToken;
  return RefreshLocked(ctx, t);
}

Result<std::string> OAuthAdapter::RefreshLocked(const Context& ctx, const PersistedToken& t) {
  std::string client_id = s_.ClientIDProvider ? s_.ClientIDProvider() : "";
  Result<PersistedToken> fresh =
      Grant(ctx, {{"client_id", client_id}, {"grant_type", "refresh_token"}, {"refresh_token", t.RefreshToken}});
  if (!fresh.ok()) {
    std::string text = fresh.error().Message();
    std::string low = models::AsciiLower(text);
    // The failures are told apart by their text. A rejected client id says nothing about the
    // tokens, so the record is kept; a refused grant makes it useless, so it is removed; anything
    // else, such as a network error, leaves it for another attempt.
    if (low.find("invalid_client") != std::string::npos)
      return errors::WrapWithMessage(ErrGoogleClientIDRejected, ErrGoogleClientIDRejected.Message() + ": " + text);
    if (low.find("invalid_grant") != std::string::npos || low.find("expired or revoked") != std::string::npos) {
      token_.reset();
      // The refused record is worthless; a failure to delete it only
      // means the next run finds it refused again.
      if (s_.Keyring) (void)s_.Keyring->Delete(ctx, cached_key_);
      return errors::WrapWithMessage(ErrBackupUnauthorized, ErrBackupUnauthorized.Message() + ": " + text);
    }
    return errors::Wrap(fresh.error(), "backup: token refresh failed");
  }
  PersistedToken next = *fresh;
  // A provider may leave the refresh token out of its answer when the old one stays valid. Without
  // this line the save below would erase it, and the next refresh would be impossible. Account id
  // and e-mail are carried over because Grant does not fill them.
  if (next.RefreshToken.empty()) next.RefreshToken = t.RefreshToken;
  next.AccountID = t.AccountID;
  next.Email = t.Email;
  HV_RETURN_IF_ERROR(SaveLocked(ctx, cached_key_, next));
  return next.AccessToken;
}

Error OAuthAdapter::ExchangeCode(const Context& ctx, const std::string& code, const std::string& verifier,
                                 const std::string& redirect_uri) {
  std::string key;
  {
    // The key is read before the request, and the lock is given up again so that other calls need
    // not wait for the network.
    std::lock_guard l(mu_);
    Result<std::string> k = ResolveKeyLocked();
    if (k.ok()) key = *k;
  }
  return ExchangeFor(ctx, key, code, verifier, redirect_uri);
}

Error OAuthAdapter::ExchangeFor(const Context& ctx, const std::string& key, const std::string& code,
                                const std::string& verifier, const std::string& redirect_uri) {
  std::string client_id = s_.ClientIDProvider ? s_.ClientIDProvider() : "";
  Result<PersistedToken> t = Grant(ctx, {{"client_id", client_id},
                                         {"code", code},
                                         {"code_verifier", verifier},
                                         {"grant_type", "authorization_code"},
                                         {"redirect_uri", redirect_uri}});
  if (!t.ok()) {
    // Passed on unwrapped, so the caller gets this error exactly as it was reported.
    if (errors::Is(t.error(), ErrSignInRequired)) return t.error();
    std::string text = t.error().Message();
    if (models::AsciiLower(text).find("invalid_client") != std::string::npos)
      return errors::WrapWithMessage(ErrGoogleClientIDRejected, ErrGoogleClientIDRejected.Message() + ": " + text);
    return errors::Wrap(t.error(), "backup: oauth code exchange failed");
  }
  // Taken after the request and just for the save.
  std::lock_guard l(mu_);
  // Filed under the account that started the flow, whoever is signed in
  // by the time the browser comes back.
  if (key.empty()) return ErrBackupNotConnected;
  return SaveLocked(ctx, key, *t);
}

// ---- the flow ------------------------------------------------------------------

struct OAuthAdapter::Flow {
  // The listening socket belongs to the flow; RunFlow closes it when it delivers the result.
  int listener = -1;
  Context ctx;
  std::promise<Error> result;
  std::string state, verifier, redirect, key;
};

Result<OAuthFlow> OAuthAdapter::StartAuthFlow(const Context& flow_ctx) {
  std::string client_id = s_.ClientIDProvider ? s_.ClientIDProvider() : "";
  if (client_id.empty()) return ErrOAuthClientNotConfigured;

  int fd = -1;
  if (s_.CallbackPorts.empty()) {
    HV_ASSIGN_OR_RETURN(fd, ListenLoopback(0));
  } else {
    Error last;
    // Tried in the given order, and the first port that can be bound wins. If none can, the error
    // of the last attempt is reported.
    for (int port : s_.CallbackPorts) {
      Result<int> got = ListenLoopback(port);
      if (got.ok()) {
        fd = *got;
        break;
      }
      last = got.error();
    }
    if (fd < 0) return errors::Wrap(last, "backup: all oauth callback ports busy");
  }
  auto flow = std::make_shared<Flow>();
  flow->listener = fd;
  flow->ctx = flow_ctx;
  // Kept in the flow because the code exchange has to repeat the very same redirect address that
  // the browser request carried.
  flow->redirect = "http://127.0.0.1:" + std::to_string(PortOf(fd)) + "/oauth/callback";
  std::array<uint8_t, 32> verifier{};
  std::array<uint8_t, 16> state{};
  // No thread owns the socket yet, so a failure here has to close it by hand.
  if (Error err = primitives::SystemRandom()->Read(verifier); err || (err = primitives::SystemRandom()->Read(state))) {
    ::close(fd);
    return err;
  }
  flow->verifier = models::record_json::Base64Url(verifier);
  flow->state = models::HexLower(state);
  // The hash is taken over the encoded text, not the 32 raw bytes, because that text is what the
  // provider later receives as code_verifier and hashes for comparison.
  auto challenge = primitives::Sha256({reinterpret_cast<const uint8_t*>(flow->verifier.data()), flow->verifier.size()});
  {
    std::lock_guard l(mu_);
    Result<std::string> key = ResolveKeyLocked();
    if (key.ok()) flow->key = *key;
  }

  // The extra parameters go in first, so the assignments below win when a name occurs in both.
  std::map<std::string, std::string> params = s_.ExtraAuthParams;
  std::string scope;
  for (const auto& sc : s_.Scopes) scope += (scope.empty() ? "" : " ") + sc;
  params["response_type"] = "code";
  params["client_id"] = client_id;
  params["redirect_uri"] = flow->redirect;
  params["scope"] = scope;
  params["state"] = flow->state;
  params["code_challenge_method"] = "S256";
  params["code_challenge"] = models::record_json::Base64Url(challenge);
  OAuthFlow out;
  out.URL = s_.AuthURL + (s_.AuthURL.find('?') == std::string::npos ? "?" : "&") + Form(params);
  // The future is taken before the thread starts, and sharing it lets several holders wait for the
  // one result.
  out.Result = flow->result.get_future().share();

  std::lock_guard l(flows_mu_);
  // A user who tries again and again keeps no finished thread (nor its
  // stack) per attempt until exit.
  for (auto it = flows_.begin(); it != flows_.end();) {
    if (!it->done->load()) {
      ++it;
      continue;
    }
    // The flag is set as the thread's last act, so this join returns almost at once. Erasing a
    // thread that is still joinable would end the program.
    it->thread.join();
    it = flows_.erase(it);
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  flows_.push_back({std::thread([this, flow, done] {
                      RunFlow(flow);
                      done->store(true);
                    }),
                    done});
  return out;
}

void OAuthAdapter::RunFlow(std::shared_ptr<Flow> flow) {
  // Closes the listener and hands over the result. Each way out of the loop calls it exactly once:
  // a promise that is set twice throws, and one that is never set leaves the waiting side with a
  // broken promise.
  auto deliver = [&](Error err) {
    ::close(flow->listener);
    flow->result.set_value(std::move(err));
  };
  for (;;) {
    // Accept one connection, waking to notice the flow's end.
    int conn = -1;
    while (conn < 0) {
      // Checked on each round of the 100 ms poll, which bounds how long a cancelled flow or the
      // destructor has to wait.
      if (Error err = flow->ctx.Err()) return deliver(err);
      if (stopping_) return deliver(context_errors::ErrCanceled);
      pollfd p{flow->listener, POLLIN, 0};
      int ready = ::poll(&p, 1, 100);
      if (ready < 0 && errno != EINTR) return deliver(Errno("backup: accept oauth callback"));
      if (ready > 0) {
        conn = ::accept4(flow->listener, nullptr, nullptr, SOCK_CLOEXEC);
        // These errors pass: a signal, a connection that vanished between poll and accept, or one
        // the browser dropped before it was accepted. The flow keeps listening.
        if (conn < 0 && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
          return deliver(Errno("backup: accept oauth callback"));
      }
    }
    // One read, bounded in time: a connection that sends nothing must not
    // hold the flow.
    char buf[4096];
    pollfd p{conn, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(s_.CallbackReadTimeout.count()));
    ssize_t n = ready > 0 ? ::recv(conn, buf, sizeof buf, 0) : 0;
    if (n < 0) {
      Error err = Errno("backup: read oauth callback");
      ::close(conn);
      return deliver(err);
    }
    // Either the time ran out or the browser closed the connection without sending anything, as
    // browsers do with connections opened in advance. The real callback may still follow on
    // another one.
    if (n == 0) {
      ::close(conn);
      continue;
    }
    std::string_view req(buf, static_cast<size_t>(n));
    // From "GET /oauth/callback?code=abc&state=1f HTTP/1.1" the text between the first two spaces
    // is the target, and its part after "?" is the query.
    std::string_view line = req.substr(0, req.find("\r\n"));
    size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) {
      WriteAll(conn, TextAnswer("400 Bad Request", "Invalid Request"));
      ::close(conn);
      return deliver(kInvalidHttpRequest);
    }
    std::string_view rest = line.substr(sp1 + 1);
    std::string_view target = rest.substr(0, rest.find(' '));
    size_t qmark = target.find('?');
    std::optional<std::string> path = PercentDecode(target.substr(0, qmark), false);
    std::optional<std::map<std::string, std::string>> query =
        ParseForm(qmark == std::string_view::npos ? "" : target.substr(qmark + 1));
    if (!path || !query) {
      WriteAll(conn, TextAnswer("400 Bad Request", "Invalid URL"));
      ::close(conn);
      return deliver(errors::New("backup: invalid callback url"));
    }
    // Browsers also ask for things like /favicon.ico. Such a request gets a 404 and must not end
    // the flow.
    if (!path->empty() && *path != "/oauth/callback") {
      WriteAll(conn, TextAnswer("404 Not Found", ""));
      ::close(conn);
      continue;
    }
    auto q = [&](const char* k) { return query->count(k) ? query->at(k) : std::string(); };
    // Compared before the code or an error message is used: the state ties the callback to the
    // browser request of this flow, and a callback without it belongs to something else.
    if (q("state") != flow->state) {
      WriteAll(conn, TextAnswer("400 Bad Request", "State Mismatch"));
      ::close(conn);
      return deliver(kStateMismatch);
    }
    if (!q("code").empty()) {
      // The exchange runs before the page is sent, so the browser shows the real outcome.
      Error err = ExchangeFor(flow->ctx, flow->key, q("code"), flow->verifier, flow->redirect);
      WriteAll(conn, err ? HtmlAnswer("400 Bad Request", Page("", "Connection failed", "Please return to Hollvane and try again."))
                         : HtmlAnswer("200 OK", Page("h2{color:#4caf50;}", "Successfully connected to Hollvane!",
                                                     "You can close this tab and return to the application.")));
      ::close(conn);
      return deliver(err);
    }
    // The most telling text available is used: the description, else the error code, else a fixed
    // phrase. An empty code parameter ends up here too.
    std::string message = !q("error_description").empty() ? q("error_description")
                          : !q("error").empty()           ? q("error")
                                                          : "missing authorization code";
    WriteAll(conn, TextAnswer("400 Bad Request", message));
    ::close(conn);
    if (models::AsciiLower(message).find("invalid_client") != std::string::npos)
      return deliver(errors::WrapWithMessage(ErrGoogleClientIDRejected,
                                             ErrGoogleClientIDRejected.Message() + ": " + message));
    return deliver(errors::New("backup: oauth error: " + message));
  }
}

}  // namespace hollvane::adapters
