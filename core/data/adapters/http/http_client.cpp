/*
 * Holds the parts of an HTTP exchange that need no network: header fields, error texts and the
 * limits per endpoint. Header lookups share one case-blind name comparison and scan the fields in
 * the order added, so repeated names are kept until Set or Del removes them. The settings
 * functions start from the struct's defaults, so changing a default reaches those that leave that
 * field alone.
 */
#include "core/data/adapters/http/http_client.h"

#include <strings.h>

#include <algorithm>

namespace hollvane::adapters {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool SameName(std::string_view a, std::string_view b) {
  // The sizes are compared first because a view need not end in a NUL: strncasecmp could otherwise
  // read past the shorter one.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string DurationText(milliseconds d) {
  // Whole seconds lose no precision: 30000 ms gives "30s", while 1500 ms stays "1500ms".
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

}  // namespace

void HttpHeader::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void HttpHeader::Set(std::string name, std::string value) {
  // Must run before Add, which takes name away and whose new field Del would erase; the
  // replacement lands last in the order.
  Del(name);
  Add(std::move(name), std::move(value));
}

void HttpHeader::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return SameName(field.first, name); });
}

std::string HttpHeader::Get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (SameName(n, name)) return v;
  }
  return {};
}

std::vector<std::string> HttpHeader::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : fields_) {
    if (SameName(n, name)) out.push_back(v);
  }
  return out;
}

bool HttpHeader::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return SameName(f.first, name); });
}

std::string HttpTimeoutError::Message() const {
  if (Limit == "response header") return Request + ": no response header within " + DurationText(After);
  if (Limit == "idle") return Request + ": no data for " + DurationText(After);
  if (Limit == "connect") return Request + ": not connected within " + DurationText(After);
  // Reached for "total" and for any Limit text not matched above.
  return Request + ": not finished within " + DurationText(After);
}

std::string HttpBodyTooLargeError::Message() const {
  return Request + ": response body over " + std::to_string(Limit) + " bytes";
}

namespace http_settings {

HttpClientSettings Default() { return HttpClientSettings{}; }

HttpClientSettings AccountService() {
  HttpClientSettings s;
  s.ConnectTimeout = seconds(10);
  s.TotalTimeout = seconds(30);
  s.MaxResponseBytes = 4 * 1024 * 1024;
  return s;
}

HttpClientSettings Storage() {
  HttpClientSettings s;
  s.ResponseHeaderTimeout = seconds(60);
  s.TotalTimeout = seconds(120);
  s.MaxResponseBytes = int64_t{1} << 30;
  return s;
}

HttpClientSettings StorageTransfer() {
  HttpClientSettings s;
  s.ResponseHeaderTimeout = seconds(60);
  s.IdleTimeout = seconds(60);
  s.MaxResponseBytes = int64_t{1} << 30;
  return s;
}

HttpClientSettings ReleaseManifest() {
  HttpClientSettings s;
  s.TotalTimeout = seconds(30);
  s.MaxResponseBytes = 1024 * 1024;
  return s;
}

HttpClientSettings UpdateDownload() {
  HttpClientSettings s;
  s.ResponseHeaderTimeout = seconds(30);
  // TotalTimeout stays 0, so a slow download may take any time as long as bytes keep moving.
  s.IdleTimeout = seconds(60);
  return s;
}

HttpClientSettings Diagnostics() {
  HttpClientSettings s;
  s.TotalTimeout = seconds(10);
  s.MaxResponseBytes = 1024 * 1024;
  return s;
}

}  // namespace http_settings
}  // namespace hollvane::adapters
