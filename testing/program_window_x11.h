// The window manager's close request for the program's window, and letters
// put on keys for xdotool to type, over the test's X server. Header-only;
// include it LAST in a *_xvfb_test.cpp file: Xlib's macros (Bool, Status,
// None, ...) would change the names of whatever follows.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace hollvane::testing::program_window {

// Asks the window to close as a window manager does when its close button
// is pressed: a WM_DELETE_WINDOW message. (xdotool's windowclose destroys
// the window under the program instead, which X reports as a fatal error.)
// libX11 is loaded here rather than linked, as only these tests speak to X.
inline bool AskWindowToClose(unsigned long window) {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x11 == nullptr) return false;
  auto open_display = reinterpret_cast<Display* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
  auto intern_atom = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(dlsym(x11, "XInternAtom"));
  auto send_event = reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(dlsym(x11, "XSendEvent"));
  auto sync = reinterpret_cast<int (*)(Display*, Bool)>(dlsym(x11, "XSync"));
  auto close_display = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XCloseDisplay"));
  bool sent = false;
  if (open_display && intern_atom && send_event && sync && close_display) {
    if (Display* display = open_display(nullptr)) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = intern_atom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(intern_atom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      sent = send_event(display, window, False, NoEventMask, &event) != 0;
      sync(display, False);
      close_display(display);
    }
  }
  dlclose(x11);
  return sent;
}

// Letters the keymap lacks, put on spare keys for as long as this lives.
// xdotool types such a letter by lending it a spare key for one press and
// taking the key back at once; a program that reads the press only after
// that (as under load) finds no letter on the key and loses it. With the
// letters on keys of their own, xdotool types them as any other.
class LettersOnKeys {
 public:
  // `text` in UTF-8; every letter of it the keymap lacks gets a key.
  explicit LettersOnKeys(const std::string& text) {
    x11_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11_ == nullptr) return;
    open_ = reinterpret_cast<Display* (*)(const char*)>(dlsym(x11_, "XOpenDisplay"));
    close_ = reinterpret_cast<int (*)(Display*)>(dlsym(x11_, "XCloseDisplay"));
    keycodes_ = reinterpret_cast<int (*)(Display*, int*, int*)>(dlsym(x11_, "XDisplayKeycodes"));
    get_ = reinterpret_cast<KeySym* (*)(Display*, KeyCode, int, int*)>(dlsym(x11_, "XGetKeyboardMapping"));
    change_ = reinterpret_cast<int (*)(Display*, int, int, KeySym*, int)>(dlsym(x11_, "XChangeKeyboardMapping"));
    free_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XFree"));
    sync_ = reinterpret_cast<int (*)(Display*, Bool)>(dlsym(x11_, "XSync"));
    if (!open_ || !close_ || !keycodes_ || !get_ || !change_ || !free_ || !sync_) return;
    display_ = open_(nullptr);
    if (display_ == nullptr) return;
    int min = 0, max = 0;
    keycodes_(display_, &min, &max);
    KeySym* map = get_(display_, static_cast<KeyCode>(min), max - min + 1, &per_key_);
    if (map == nullptr) return;
    std::vector<KeySym> mapped(map, map + static_cast<size_t>(max - min + 1) * static_cast<size_t>(per_key_));
    free_(map);
    std::vector<int> spare;
    for (int code = min; code <= max; ++code) {
      const KeySym* syms = &mapped[static_cast<size_t>(code - min) * static_cast<size_t>(per_key_)];
      if (std::all_of(syms, syms + per_key_, [](KeySym k) { return k == NoSymbol; })) spare.push_back(code);
    }
    for (KeySym sym : Letters(text)) {
      if (std::find(mapped.begin(), mapped.end(), sym) != mapped.end()) continue;
      if (spare.empty()) return;
      const int code = spare.back();
      spare.pop_back();
      std::vector<KeySym> syms(static_cast<size_t>(per_key_), NoSymbol);
      syms[0] = sym;
      if (per_key_ > 1) syms[1] = sym;
      change_(display_, code, per_key_, syms.data(), 1);
      mapped.push_back(sym);
      lent_.push_back(code);
    }
    sync_(display_, False);
    ok_ = true;
  }
  ~LettersOnKeys() {
    if (display_ != nullptr) {
      std::vector<KeySym> none(static_cast<size_t>(per_key_), NoSymbol);
      for (int code : lent_) change_(display_, code, per_key_, none.data(), 1);
      sync_(display_, False);
      close_(display_);
    }
    if (x11_ != nullptr) dlclose(x11_);
  }
  LettersOnKeys(const LettersOnKeys&) = delete;
  LettersOnKeys& operator=(const LettersOnKeys&) = delete;

  // Every letter has a key.
  bool ok() const { return ok_; }

 private:
  // The keysyms of the letters of UTF-8 `text`: Latin-1 as itself, the
  // rest as 0x01000000 + the code point.
  static std::vector<KeySym> Letters(const std::string& text) {
    std::vector<KeySym> out;
    for (size_t i = 0; i < text.size();) {
      const auto b = static_cast<unsigned char>(text[i]);
      const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      unsigned long c = n == 1 ? b : b & (0x7F >> n);
      for (int k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      i += static_cast<size_t>(n);
      const KeySym sym = (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF) ? c : 0x01000000 | c;
      if (std::find(out.begin(), out.end(), sym) == out.end()) out.push_back(sym);
    }
    return out;
  }

  void* x11_ = nullptr;
  Display* (*open_)(const char*) = nullptr;
  int (*close_)(Display*) = nullptr;
  int (*keycodes_)(Display*, int*, int*) = nullptr;
  KeySym* (*get_)(Display*, KeyCode, int, int*) = nullptr;
  int (*change_)(Display*, int, int, KeySym*, int) = nullptr;
  int (*free_)(void*) = nullptr;
  int (*sync_)(Display*, Bool) = nullptr;
  Display* display_ = nullptr;
  int per_key_ = 0;
  std::vector<int> lent_;
  bool ok_ = false;
};

}  // namespace hollvane::testing::program_window
