/*
 * Turns JSON text into a checked manifest for one platform and builds the download address from
 * it. Decode looks at JSON types alone and fills a raw struct; Check then applies the value rules
 * in a fixed order and stops at the first failure. ParseReleaseManifest hands the result over once
 * all of them pass. URL escapes components but does not judge them, so it relies on File having
 * passed ReleaseFileOK.
 */
#include "core/data/models/release_manifest.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/data/consts/quote.h"
#include "core/data/models/json_encoding.h"

namespace hollvane::models {
namespace {

using nlohmann::json;

constexpr std::string_view kPrefix = "release manifest: ";

Error Fail(std::string_view what) { return errors::New(std::string(kPrefix) + std::string(what)); }

// The members as the document holds them; an absent or null member stays at
// its zero value, as the checks below expect.
struct RawManifest {
  int64_t schema = 0;
  std::string platform;
  std::string version;
  std::string file;
  // A double, so that 2048.0 and 1e3 are accepted as sizes; whole numbers up to the size limit are
  // exact in it.
  double size = 0;
  std::string sha256;
};

// Success does not mean the member was there: absent or null leaves *out untouched, and the value
// checks in Check then refuse the empty string.
Error ReadString(const json& doc, const char* name, std::string* out) {
  auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return Error();
  if (!it->is_string()) return Fail(std::string("json: member \"") + name + "\" is not a string");
  *out = it->get<std::string>();
  return Error();
}

Error Decode(std::string_view data, RawManifest* raw) {
  json doc;
  try {
    doc = json::parse(data);
  } catch (const json::exception& e) {
    // The library's texts start with an "[json.exception...]" tag.
    const char* what = e.what();
    // Skips the tag together with the bracket and blank after it, or keeps the whole text if that
    // shape is not found. Fail copies the text, which matters because it belongs to the exception.
    const char* text = std::strchr(what, ']');
    return Fail(std::string("json: ") + (text != nullptr && text[1] == ' ' ? text + 2 : what));
  }
  if (!doc.is_object()) return Fail("json: the document is not an object");
  if (auto it = doc.find("schema"); it != doc.end() && !it->is_null()) {
    // The library keeps non-negative integers as unsigned, so a value above the int64_t maximum
    // has to be caught before the conversion below would change it. A float such as 1.0 is refused
    // here, unlike for the size.
    bool fits = it->is_number_integer() &&
                (!it->is_number_unsigned() ||
                 it->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    if (!fits) return Fail("json: member \"schema\" is not an integer");
    raw->schema = it->get<int64_t>();
  }
  if (auto it = doc.find("size"); it != doc.end() && !it->is_null()) {
    if (!it->is_number()) return Fail("json: member \"size\" is not a number");
    raw->size = it->get<double>();
  }
  HV_RETURN_IF_ERROR(ReadString(doc, "platform", &raw->platform));
  HV_RETURN_IF_ERROR(ReadString(doc, "version", &raw->version));
  HV_RETURN_IF_ERROR(ReadString(doc, "file", &raw->file));
  HV_RETURN_IF_ERROR(ReadString(doc, "sha256", &raw->sha256));
  return Error();
}

// The release file must sit in the platform's folder and be a plain relative
// path, so that the download address cannot leave the release tree.
bool ReleaseFileOK(std::string_view file, std::string_view platform) {
  // The length test guards the index that follows. For platform "linux", "linuxx/a" passes the
  // prefix test but has 'x' instead of '/' at index 5.
  if (file.size() <= platform.size() || file.substr(0, platform.size()) != platform ||
      file[platform.size()] != '/') {
    return false;
  }
  if (file.find_first_of("\\%?#") != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    size_t slash = file.find('/', start);
    // After a trailing slash, start equals the length, which substr allows; the part is then empty
    // and the file is refused.
    std::string_view part = file.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<std::string> LowerHexSha256(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::string out(text);
  for (char& c : out) {
    // Lowering comes before the digit test, so upper-case input passes and the returned text is in
    // one form.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return out;
}

Error Check(std::string_view data, std::string_view platform, ReleaseManifest* out) {
  RawManifest raw;
  HV_RETURN_IF_ERROR(Decode(data, &raw));
  // A missing schema is still 0 here and is reported as "schema 0".
  if (raw.schema != 1) return Fail("schema " + std::to_string(raw.schema));
  if (raw.platform != platform) {
    return Fail("platform " + consts::Quote(raw.platform) + ", not " + consts::Quote(platform));
  }
  Result<AppVersion> version = ParseAppVersion(raw.version);
  if (!version.ok()) return errors::Wrap(version.error(), "release manifest");
  if (!ReleaseFileOK(raw.file, platform)) return Fail("file " + consts::Quote(raw.file));
  // The range is settled before the cast to int64_t further down, and the floor comparison refuses
  // fractions such as 10.5. A missing size is 0 and fails the first test.
  if (!(raw.size > 0 && raw.size <= static_cast<double>(kMaxReleaseFileSize) &&
        raw.size == std::floor(raw.size))) {
    return Fail("size " + FormatShortFloat(raw.size));
  }
  std::optional<std::string> sha = LowerHexSha256(raw.sha256);
  if (!sha) return Fail("sha256 " + consts::Quote(raw.sha256));
  *out = ReleaseManifest{raw.platform, *version, raw.file, static_cast<int64_t>(raw.size), *sha};
  return Error();
}

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// A URL path segment keeps the unreserved characters and the sub-delimiters
// that carry no meaning inside one segment; everything else, the blank
// included, is percent-escaped.
std::string EscapePathSegment(std::string_view part) {
  static const char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : part) {
    // Where char is signed, bytes from 0x80 up are negative and would index outside the hex table;
    // as unsigned, 0xC3 gives "%C3".
    unsigned char c = static_cast<unsigned char>(ch);
    if (Unreserved(c) || std::string_view("$&+:=@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

// *out is cleared before the input is read, so neither data nor platform may be a view into its
// strings.
Error ParseReleaseManifest(std::string_view data, std::string_view platform, ReleaseManifest* out) {
  *out = ReleaseManifest{};
  ReleaseManifest parsed;
  Error err = Check(data, platform, &parsed);
  if (err) return err;
  *out = std::move(parsed);
  return Error();
}

std::string ReleaseManifest::URL(std::string_view base) const {
  // Drops one slash because the loop puts one before each component; further trailing slashes in
  // the base stay.
  if (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  size_t start = 0;
  while (true) {
    size_t slash = File.find('/', start);
    url += '/';
    url += EscapePathSegment(
        std::string_view(File).substr(start, slash == std::string::npos ? slash : slash - start));
    if (slash == std::string::npos) return url;
    start = slash + 1;
  }
}

}  // namespace hollvane::models
