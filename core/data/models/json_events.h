// One pass over JSON text that hands each value to a handler as it is read,
// with the events, order and number kinds of nlohmann's strict SAX parser
// (json::sax_parse with strict set), without its cost: nlohmann's lexer
// builds every name and text one character at a time, and a large
// snapshot is tens of megabytes of them.
//
// The handler has the member functions
//   bool null(); bool boolean(bool);
//   bool number_unsigned(uint64_t); bool number_integer(int64_t);
//   bool number_float(double, std::string_view token);
//   bool string(std::string_view); bool key(std::string_view);
//   bool start_object(); bool end_object(); bool start_array(); bool end_array();
// each returning false to stop the walk. A text or name is handed as a view
// of the input when it holds no escape, else of a buffer that the next one
// overwrites (and that is wiped when the walk ends): a handler keeps a copy
// of what it needs.
//
// WalkJson returns true when the whole text is one value followed only by
// white space, every event was taken, and the texts are valid UTF-8 with
// each surrogate escape in its pair. A leading byte-order mark is skipped,
// as nlohmann does. Containers are tracked on a heap stack, so depth costs
// no recursion: the handler limits it.
//
// WalkJsonPieces walks a text too large to hold whole, read a piece at a
// time: only the piece at hand and the token that runs past its end are
// held (and wiped when the walk ends). A view handed to the handler is
// then valid during its call only.
#pragma once

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/models/secret_bytes.h"
#include "core/data/models/unicode.h"

namespace hollvane::models {

// The code unit that the four hex digits at text[at, at + 4) spell, as in a
// \uXXXX escape; -1 when they run past the end or are not all hex digits.
inline int JsonEscapeUnit(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return -1;
  int v = 0;
  for (size_t k = at; k < at + 4; ++k) {
    const char c = text[k];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') digit = (c | 0x20) - 'a' + 10;
    if (digit < 0) return -1;
    v = v * 16 + digit;
  }
  return v;
}

// Fills `to` with up to `room` bytes of the text; 0 once it has ended.
using JsonPieceRead = std::function<size_t(char* to, size_t room)>;

namespace json_events_internal {

// The number token `token` (already checked against the grammar) as
// nlohmann reads it. Returns false for a double that overflows.
template <class Handler>
bool Number(Handler& h, std::string_view token, bool whole) {
  if (whole) {
    const char* first = token.data();
    const char* last = token.data() + token.size();
    if (token.front() == '-') {
      int64_t v = 0;
      if (auto [end, err] = std::from_chars(first, last, v); err == std::errc() && end == last)
        return h.number_integer(v);
    } else {
      uint64_t v = 0;
      if (auto [end, err] = std::from_chars(first, last, v); err == std::errc() && end == last)
        return h.number_unsigned(v);
    }
  }
  double d = 0;
  const auto [end, err] = std::from_chars(token.data(), token.data() + token.size(), d);
  // from_chars calls both overflow and underflow out of range; nlohmann
  // refuses only a value that is not finite. strtod tells them apart, read
  // in the C locale whatever the program's (a decimal comma would stop it
  // at the point).
  if (err == std::errc::result_out_of_range) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    d = strtod_l(std::string(token).c_str(), nullptr, c_locale);
  }
  if ((err != std::errc() && err != std::errc::result_out_of_range) || !std::isfinite(d)) return false;
  return h.number_float(d, token);
}

template <class Handler>
class Walk {
 public:
  Walk(std::string_view text, Handler& h) : s_(text), h_(h) {}
  Walk(JsonPieceRead read, Handler& h) : read_(std::move(read)), h_(h) {}
  ~Walk() {
    WipeBuffer(scratch_);
    pieces_.resize(pieces_.capacity());
    WipeBuffer(pieces_);
  }

  bool Run() {
    Ensure(3);
    if (s_.starts_with("\xEF\xBB\xBF")) at_ = 3;
    SkipSpace();
    if (!Value()) return false;
    // Each container closes with its own event; the walk goes on until the
    // first value is closed.
    while (!open_.empty()) {
      SkipSpace();
      const bool object = open_.back();
      const char c = Peek();
      ++at_;
      if (c == (object ? '}' : ']')) {
        open_.pop_back();
        if (!(object ? h_.end_object() : h_.end_array())) return false;
        continue;
      }
      if (c != ',') return false;
      SkipSpace();
      if (object && !Key()) return false;
      if (!Value()) return false;
    }
    SkipSpace();
    return at_ == s_.size();
  }

 private:
  // Whether the byte at at_ is there, reading the next piece when the text
  // comes in pieces.
  bool Have() { return at_ < s_.size() || More(); }
  // Whether `n` bytes from at_ on are there.
  bool Ensure(size_t n) {
    while (s_.size() - at_ < n && More()) {
    }
    return s_.size() - at_ >= n;
  }
  // The next piece after what is held from mark_ on; false at the end.
  bool More() {
    if (!read_) return false;
    static constexpr size_t kPiece = 64 * 1024;
    pieces_.erase(0, mark_);
    at_ -= mark_;
    mark_ = 0;
    const size_t held = pieces_.size();
    ReserveWiped(pieces_, held + kPiece);
    pieces_.resize(held + kPiece);
    const size_t got = read_(pieces_.data() + held, kPiece);
    pieces_.resize(held + got);
    s_ = pieces_;
    return got > 0;
  }

  char Peek() { return Have() ? s_[at_] : '\0'; }
  void SkipSpace() {
    while (Have() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    mark_ = at_;
  }

  // A member's name and its colon.
  bool Key() {
    if (Peek() != '"') return false;
    std::string_view name;
    if (!Text(name) || !h_.key(name)) return false;
    SkipSpace();
    if (Peek() != ':') return false;
    ++at_;
    SkipSpace();
    return true;
  }

  // A scalar, or the opening of a container with its first member or
  // element (or its end, when empty). Containers opened one inside the
  // other are a loop, not a recursion.
  bool Value() {
    for (;;) {
      const char c = Peek();
      if (c == '{' || c == '[') {
        const bool object = c == '{';
        ++at_;
        if (!(object ? h_.start_object() : h_.start_array())) return false;
        SkipSpace();
        if (Peek() == (object ? '}' : ']')) {
          ++at_;
          return object ? h_.end_object() : h_.end_array();
        }
        open_.push_back(object);
        if (object && !Key()) return false;
        continue;  // the first value inside
      }
      if (c == '"') {
        std::string_view text;
        return Text(text) && h_.string(text);
      }
      if (c == '-' || (c >= '0' && c <= '9')) return Number();
      Ensure(5);
      if (s_.substr(at_, 4) == "true") return (at_ += 4, h_.boolean(true));
      if (s_.substr(at_, 5) == "false") return (at_ += 5, h_.boolean(false));
      if (s_.substr(at_, 4) == "null") return (at_ += 4, h_.null());
      return false;
    }
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool Number() {
    mark_ = at_;
    // Counted, not measured from a position: reading the next piece moves
    // the positions.
    const auto digits = [&] {
      size_t n = 0;
      for (; Have() && s_[at_] >= '0' && s_[at_] <= '9'; ++n) ++at_;
      return n > 0;
    };
    if (Peek() == '-') ++at_;
    if (Peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    bool whole = true;
    if (Peek() == '.') {
      ++at_;
      if (!digits()) return false;
      whole = false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (Peek() == '+' || Peek() == '-') ++at_;
      if (!digits()) return false;
      whole = false;
    }
    return json_events_internal::Number(h_, s_.substr(mark_, at_ - mark_), whole);
  }

  // The text at the quote at `at_`, unescaped into `out`.
  bool Text(std::string_view& out) {
    mark_ = at_++;
    bool escaped = false;
    bool wide = false;  // bytes past ASCII, checked as UTF-8 at the end
    for (;;) {
      if (!Have()) return false;
      const unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') break;
      if (c < 0x20) return false;  // a control character must be escaped
      if (c == '\\') {
        escaped = true;
        Ensure(6);
        const char e = at_ + 1 < s_.size() ? s_[at_ + 1] : '\0';
        if (e == 'u') {
          if (JsonEscapeUnit(s_, at_ + 2) < 0) return false;
          at_ += 6;
        } else if (e != '\0' && std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
          at_ += 2;
        } else {
          return false;
        }
        continue;
      }
      wide = wide || c >= 0x80;
      ++at_;
    }
    const std::string_view raw = s_.substr(mark_ + 1, at_ - mark_ - 1);
    ++at_;  // the closing quote
    if (wide && !IsValidUtf8(raw)) return false;
    if (!escaped) {
      out = raw;
      return true;
    }
    if (!Unescape(raw)) return false;
    out = scratch_;
    return true;
  }

  // `raw`'s escapes (each already of a valid form) into scratch_; false for
  // a surrogate escape out of its pair.
  bool Unescape(std::string_view raw) {
    WipeBuffer(scratch_);
    scratch_.clear();
    for (size_t i = 0; i < raw.size();) {
      if (raw[i] != '\\') {
        scratch_ += raw[i++];
        continue;
      }
      const char e = raw[i + 1];
      if (e != 'u') {
        static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
        scratch_ += kTo[kFrom.find(e)];
        i += 2;
        continue;
      }
      uint32_t cp = static_cast<uint32_t>(JsonEscapeUnit(raw, i + 2));
      i += 6;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (i + 6 > raw.size() || raw[i] != '\\' || raw[i + 1] != 'u') return false;
        const uint32_t low = static_cast<uint32_t>(JsonEscapeUnit(raw, i + 2));
        if (low < 0xDC00 || low > 0xDFFF) return false;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      }
      AppendUtf8(scratch_, static_cast<char32_t>(cp));
    }
    return true;
  }

  std::string_view s_;  // the text, or the pieces held of it
  JsonPieceRead read_;  // empty for a text held whole
  std::string pieces_;
  Handler& h_;
  size_t at_ = 0;
  size_t mark_ = 0;  // where the token being read began: what comes before it may go
  std::vector<bool> open_;  // true for an object
  std::string scratch_;
};

}  // namespace json_events_internal

template <class Handler>
bool WalkJson(std::string_view text, Handler& h) {
  return json_events_internal::Walk<Handler>(text, h).Run();
}

// The events of a walk shown to a second handler as well (say the rules a
// stream must keep, checked as it is read for something else).
class JsonEventTap {
 public:
  virtual ~JsonEventTap() = default;
  virtual bool null() = 0;
  virtual bool boolean(bool v) = 0;
  virtual bool number_unsigned(uint64_t v) = 0;
  virtual bool number_integer(int64_t v) = 0;
  virtual bool number_float(double v, std::string_view token) = 0;
  virtual bool string(std::string_view v) = 0;
  virtual bool key(std::string_view name) = 0;
  virtual bool start_object() = 0;
  virtual bool end_object() = 0;
  virtual bool start_array() = 0;
  virtual bool end_array() = 0;
};

// Each event to the tap, then, when the tap takes it, to the handler.
template <class Handler>
struct TappedHandler {
  JsonEventTap& tap;
  Handler& h;
  bool null() { return tap.null() && h.null(); }
  bool boolean(bool v) { return tap.boolean(v) && h.boolean(v); }
  bool number_unsigned(uint64_t v) { return tap.number_unsigned(v) && h.number_unsigned(v); }
  bool number_integer(int64_t v) { return tap.number_integer(v) && h.number_integer(v); }
  bool number_float(double v, std::string_view t) { return tap.number_float(v, t) && h.number_float(v, t); }
  bool string(std::string_view v) { return tap.string(v) && h.string(v); }
  bool key(std::string_view name) { return tap.key(name) && h.key(name); }
  bool start_object() { return tap.start_object() && h.start_object(); }
  bool end_object() { return tap.end_object() && h.end_object(); }
  bool start_array() { return tap.start_array() && h.start_array(); }
  bool end_array() { return tap.end_array() && h.end_array(); }
};

template <class Handler>
bool WalkJsonPieces(JsonPieceRead read, Handler& h) {
  return json_events_internal::Walk<Handler>(std::move(read), h).Run();
}

}  // namespace hollvane::models
