/*
 * Turns a JSON value into one exact byte sequence, so that equal values with equal member order
 * hash alike. EncodeJson starts an empty buffer and Append walks the value recursively, handing
 * strings and floating-point numbers to their own writers, which add to the same buffer. The first
 * error stops the walk and the partial text is dropped. FormatShortFloat shares the number
 * conversion but follows its own rule for exponents.
 */
#include "core/data/models/json_encoding.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace hollvane::models {
namespace {

// Gives the shortest digits that read back as the same double. Fixed form is requested only for
// zero or for magnitudes from 1e-6 to below 1e21, which keeps long runs of zeros out of the
// buffer.
std::string ToChars(double v, std::chars_format fmt) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), v, fmt);
  // 64 bytes hold every shortest double form.
  return std::string(buf, end);
}

// The decimal exponent of the first significant digit of the shortest form.
int DecimalExponent(double v) {
  // For 1073741825 the text is "1.073741825e+09", and atoi reads "+09" as 9. Zero, NaN and
  // infinities must be handled before this call.
  std::string sci = ToChars(v, std::chars_format::scientific);
  return std::atoi(sci.c_str() + sci.find('e') + 1);
}

const char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned cp) {
  out += "\\u";
  // Takes four bits at a time from the top, so 0x3c becomes "003c".
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  // The lead byte sets the length and supplies the first bits. C0, C1 and anything above F4 cannot
  // begin a valid sequence. For the euro sign, E2 82 AC, the value grows from 0x2 to 0x82 to
  // 0x20AC.
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len;
  unsigned cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this also keeps the loop below inside
  // the view.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, surrogates and values above U+10FFFF are not valid.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return len;
}

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<':
        case '>':
        case '&': AppendUnicodeEscape(out, c); break;
        default:
          if (c < 0x20) {
            AppendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t len = Utf8SequenceLength(s, i);
    if (len == 0) {
      out += "\\ufffd";
      // Skips a single byte, so the bytes after it are judged afresh: ED A0 80, a surrogate half,
      // yields three replacements.
      ++i;
      continue;
    }
    std::string_view seq = s.substr(i, len);
    if (seq == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (seq == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out += seq;
    }
    i += len;
  }
  out += '"';
}

Error AppendFloat(std::string& out, double v) {
  if (!std::isfinite(v)) {
    return errors::New(std::string("json: unsupported value: ") + (std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf"));
  }
  double a = std::fabs(v);
  // Zero is exempt, as it would otherwise fall below 1e-6 and be written with an exponent.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string sci = ToChars(v, std::chars_format::scientific);
    // "1e-07" is written "1e-7".
    size_t n = sci.size();
    // Only a two-digit negative exponent with a leading zero is shortened: "1e-10", "1e-100" and
    // "1e+21" stay as they are.
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') sci.erase(n - 2, 1);
    out += sci;
  } else {
    out += ToChars(v, std::chars_format::fixed);
  }
  return Error();
}

Error Append(std::string& out, const nlohmann::ordered_json& v) {
  using Type = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case Type::null:
    case Type::discarded: out += "null"; return Error();
    case Type::boolean: out += v.get<bool>() ? "true" : "false"; return Error();
    case Type::number_integer: out += std::to_string(v.get<int64_t>()); return Error();
    // Kept apart from signed integers so that values above the int64 range, up to
    // 18446744073709551615, print correctly.
    case Type::number_unsigned: out += std::to_string(v.get<uint64_t>()); return Error();
    case Type::number_float: return AppendFloat(out, v.get<double>());
    case Type::string: AppendString(out, v.get_ref<const std::string&>()); return Error();
    case Type::binary: return errors::New("json: unsupported type: binary");
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        HV_RETURN_IF_ERROR(Append(out, item));
      }
      out += ']';
      return Error();
    }
    case Type::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        AppendString(out, key);
        out += ':';
        HV_RETURN_IF_ERROR(Append(out, item));
      }
      out += '}';
      return Error();
    }
  }
  return errors::New("json: unsupported type");
}

}  // namespace

Result<std::string> EncodeJson(const nlohmann::ordered_json& value) {
  std::string out;
  HV_RETURN_IF_ERROR(Append(out, value));
  return out;
}

std::string FormatShortFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  int exp = DecimalExponent(v);
  // 100000 has exponent 5 and stays "100000", while 1e6 becomes "1e+06". The two-digit exponent is
  // kept here, unlike in AppendFloat.
  if (exp < -4 || exp >= 6) return ToChars(v, std::chars_format::scientific);
  return ToChars(v, std::chars_format::fixed);
}

}  // namespace hollvane::models
