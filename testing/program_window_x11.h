// The window manager's close request for the program's window, sent over
// the test's X server. Header-only; include it LAST in a *_xvfb_test.cpp
// file: Xlib's macros (Bool, Status, None, ...) would change the names of
// whatever follows.
#pragma once

#include <dlfcn.h>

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

}  // namespace hollvane::testing::program_window
