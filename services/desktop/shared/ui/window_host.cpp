#include "services/desktop/shared/ui/window_host.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "services/desktop/shared/ui/entry.h"
#include "services/desktop/shared/ui/theme.h"

namespace hollvane::ui {
namespace {

// Frames drawn after input so hover, press and release states settle.
constexpr int kSettleFrames = 2;
// Frames laid out again for glyphs and icons first drawn: one bake holds
// all a frame asked for; a second covers what only the baked frame draws.
constexpr int kBakePasses = 2;
// The frame rate where the display reports none (Xvfb reports 0), and the
// fastest one believed.
constexpr int kDefaultRefreshRate = 60;
constexpr int kMaxRefreshRate = 240;

// One refresh of the primary display: no frame is drawn sooner after the
// last one, vertical sync or not.
UiClock::duration RefreshInterval() {
  int rate = 0;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) rate = mode->refreshRate;
  }
  if (rate <= 0 || rate > kMaxRefreshRate) rate = kDefaultRefreshRate;
  return std::chrono::duration_cast<UiClock::duration>(std::chrono::duration<double>(1.0 / rate));
}

std::mutex g_glfw_error_mu;
std::string g_glfw_error;  // guarded by g_glfw_error_mu: the last GLFW error text

void OnGlfwError(int code, const char* description) {
  std::lock_guard<std::mutex> lock(g_glfw_error_mu);
  g_glfw_error = std::string(description ? description : "unknown error") + " (GLFW error " + std::to_string(code) + ")";
}

std::string LastGlfwError() {
  std::lock_guard<std::mutex> lock(g_glfw_error_mu);
  return g_glfw_error.empty() ? "no details" : g_glfw_error;
}

bool g_host_open = false;  // main thread only

WindowHost* HostOf(GLFWwindow* w) { return static_cast<WindowHost*>(glfwGetWindowUserPointer(w)); }

// The GLFW_MOD_* bit a modifier key holds; 0 for every other key.
int ModOfKey(int key) {
  switch (key) {
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT:
      return GLFW_MOD_SHIFT;
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL:
      return GLFW_MOD_CONTROL;
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT:
      return GLFW_MOD_ALT;
    case GLFW_KEY_LEFT_SUPER:
    case GLFW_KEY_RIGHT_SUPER:
      return GLFW_MOD_SUPER;
    default:
      return 0;
  }
}

// The modifiers as the keys held say (as the backend sets them on each key
// event), and those held when the frame's tapped key was pressed.
void SyncModifiers(ImGuiIO& io, int tap_mods) {
  io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL] || (tap_mods & GLFW_MOD_CONTROL);
  io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT] || (tap_mods & GLFW_MOD_SHIFT);
  io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT] || (tap_mods & GLFW_MOD_ALT);
  io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER] || (tap_mods & GLFW_MOD_SUPER);
}

}  // namespace

Result<std::unique_ptr<WindowHost>> WindowHost::Open(const WindowOptions& options) {
  if (g_host_open) return errors::New("open window: a window is already open");
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return errors::New("open window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  }
  if (options.width <= 0 || options.height <= 0) return errors::New("open window: width and height must be positive");
  std::unique_ptr<WindowHost> host(new WindowHost());
  if (Error err = host->Init(options)) return err;  // the destructor undoes what was done
  return host;
}

void WindowHost::WakeLoop() { glfwPostEmptyEvent(); }

void WindowHost::NoteInput(GLFWwindow* window) {
  if (WindowHost* h = HostOf(window)) h->input_seen_ = true;
}

void WindowHost::NoteKey(GLFWwindow* window, int key, int action, int mods) {
  WindowHost* h = HostOf(window);
  if (h == nullptr) return;
  h->input_seen_ = true;
  if (key < 0 || key >= static_cast<int>(IM_ARRAYSIZE(ImGuiIO::KeysDown))) return;
  std::vector<Tap>& pressed = h->pressed_since_frame_;
  if (action == GLFW_PRESS) {
    pressed.push_back(Tap{key, mods});
  } else if (action == GLFW_RELEASE) {
    // The last press of the key since the frame: its tap.
    auto press = std::find_if(pressed.rbegin(), pressed.rend(), [key](const Tap& t) { return t.key == key; });
    if (press != pressed.rend()) h->tapped_.push_back(*press);
  }
}

Error WindowHost::Init(const WindowOptions& options) {
  g_host_open = true;
  glfwSetErrorCallback(OnGlfwError);
  if (!glfwInit()) return errors::New("open window: cannot start GLFW: " + LastGlfwError());
  glfw_ready_ = true;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  // The interface is drawn in painter's order: no depth or stencil test,
  // so no depth-stencil buffer the size of the window.
  glfwWindowHint(GLFW_DEPTH_BITS, 0);
  glfwWindowHint(GLFW_STENCIL_BITS, 0);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
#ifdef GLFW_WAYLAND_APP_ID
  glfwWindowHintString(GLFW_WAYLAND_APP_ID, options.app_id.c_str());
#endif
  window_ = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (window_ == nullptr) return errors::New("open window: no OpenGL 3.3 core window: " + LastGlfwError());
  glfwSetWindowUserPointer(window_, this);
  glfwMakeContextCurrent(window_);
  glfwSwapInterval(1);
  frame_interval_ = RefreshInterval();

  // Installed before the ImGui backend, which chains to them: any input
  // marks the next frames as needed.
  glfwSetCursorPosCallback(window_, [](GLFWwindow* w, double, double) { NoteInput(w); });
  glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int, int, int) { NoteInput(w); });
  glfwSetScrollCallback(window_, [](GLFWwindow* w, double, double) { NoteInput(w); });
  glfwSetKeyCallback(window_, [](GLFWwindow* w, int key, int, int action, int mods) { NoteKey(w, key, action, mods); });
  glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned) { NoteInput(w); });
  glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int) { NoteInput(w); });
  glfwSetCursorEnterCallback(window_, [](GLFWwindow* w, int) { NoteInput(w); });
  glfwSetWindowSizeCallback(window_, [](GLFWwindow* w, int, int) { NoteInput(w); });
  glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) { NoteInput(w); });
  // A restored window draws again at once.
  glfwSetWindowIconifyCallback(window_, [](GLFWwindow* w, int) { NoteInput(w); });

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  imgui_ready_ = true;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no layout file next to wherever we were started
  io.LogFilename = nullptr;
  ApplyTheme(AppTheme(), ImGui::GetStyle());

  if (!ImGui_ImplGlfw_InitForOpenGL(window_, true)) return errors::New("open window: ImGui GLFW backend failed");
  // In place of the backend's own, which hands the toolkit every character
  // as it is and so turns those beyond 16 bits into U+FFFD: the entries
  // take what the toolkit cannot hold through stand-ins.
  glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned c) {
    NoteInput(w);
    QueueTypedCharacter(c);
  });
  if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
    ImGui_ImplGlfw_Shutdown();
    return errors::New("open window: ImGui OpenGL 3 backend failed");
  }
  backends_ready_ = true;
  // The backend makes its shaders with a texture of its own, built from an
  // atlas that is still empty (ImGui's small default font); the kit's atlas
  // replaces it below, uploaded as one 8-bit channel.
  if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) return errors::New("open window: ImGui OpenGL 3 objects failed");
  ImGui_ImplOpenGL3_DestroyFontsTexture();

  int win_w = 0, win_h = 0, fb_w = 0, fb_h = 0;
  glfwGetWindowSize(window_, &win_w, &win_h);
  glfwGetFramebufferSize(window_, &fb_w, &fb_h);
  const float scale = win_w > 0 && fb_w > 0 ? static_cast<float>(fb_w) / win_w : 1.0f;
  auto book = FontBook::Build(io.Fonts, scale);
  if (!book.ok()) return errors::Wrap(book.error(), "open window");
  fonts_ = std::move(book).value();
  io.FontGlobalScale = 1.0f / scale;
  io.FontDefault = fonts_->Get(AppTheme().Size("text"), false);
  SetCurrentFontBook(fonts_.get());
  UploadAtlas();

  loop_.BindAsMain();
  input_seen_ = true;  // draw the first frames
  return {};
}

WindowHost::~WindowHost() {
  // First refuse and drop UI work: nothing may run against a dying window.
  loop_.Close();
  if (atlas_texture_ != 0) glDeleteTextures(1, &atlas_texture_);
  if (backends_ready_) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
  }
  if (fonts_ && CurrentFontBook() == fonts_.get()) SetCurrentFontBook(nullptr);
  if (imgui_ready_) ImGui::DestroyContext();
  if (window_ != nullptr) glfwDestroyWindow(window_);
  if (glfw_ready_) glfwTerminate();
  g_host_open = false;
}

bool WindowHost::Visible() const {
  return window_ != nullptr && glfwGetWindowAttrib(window_, GLFW_VISIBLE) == GLFW_TRUE &&
         glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == GLFW_FALSE;
}

void WindowHost::Wait() {
  if (input_seen_) {
    input_seen_ = false;
    settle_frames_ = kSettleFrames;
  }
  // A window nobody can see wants no frames, however much moves in it.
  if (!Visible()) {
    WaitForWork(std::nullopt);
    return;
  }
  if (settle_frames_ > 0 || (frame_request_ && *frame_request_ <= frame_interval_)) {
    WaitForFrameTime();
    if (settle_frames_ > 0) --settle_frames_;
    return;
  }
  // A slow request: the frame comes when it is due, or sooner when input,
  // a task or a timer wakes the loop.
  WaitForWork(frame_request_ ? std::optional(last_frame_ + *frame_request_) : std::nullopt);
}

// Input, posts and timers that come meanwhile are gathered and handled with
// the frame: without vertical sync nothing else holds the loop back.
void WindowHost::WaitForFrameTime() {
  for (;;) {
    const UiClock::time_point now = UiClock::now();
    const UiClock::time_point due = last_frame_ + frame_interval_;
    if (now >= due || glfwWindowShouldClose(window_)) {
      glfwPollEvents();
      return;
    }
    glfwWaitEventsTimeout(std::chrono::duration<double>(due - now).count());
  }
}

void WindowHost::WaitForWork(std::optional<UiClock::time_point> frame_due) {
  const UiClock::time_point now = UiClock::now();
  std::optional<UiClock::duration> due = loop_.TimeUntilNextWork(now);
  if (frame_due) {
    const UiClock::duration until_frame = std::max(*frame_due - now, UiClock::duration::zero());
    due = due ? std::min(*due, until_frame) : until_frame;
  }
  if (!due) {
    glfwWaitEvents();
  } else if (*due > UiClock::duration::zero()) {
    glfwWaitEventsTimeout(std::chrono::duration<double>(*due).count());
  } else {
    glfwPollEvents();
  }
}

bool WindowHost::Turn(bool wait) {
  if (closed_) return false;
  if (wait) {
    Wait();
  } else {
    glfwPollEvents();
  }
  loop_.RunPending();
  if (!closed_ && glfwWindowShouldClose(window_)) FinishClose();
  if (closed_) return false;
  if (Visible()) DrawFrame();
  return !closed_;
}

void WindowHost::Run() {
  while (Turn(true)) {
  }
}

void WindowHost::RequestClose() {
  if (window_ != nullptr) glfwSetWindowShouldClose(window_, GLFW_TRUE);
  glfwPostEmptyEvent();
}

void WindowHost::FinishClose() {
  closed_ = true;
  if (OnClosed) OnClosed();
}

// The atlas as one 8-bit channel read as white with that coverage (what
// ImGui's RGBA form holds, at a quarter of the size); its CPU copy is freed
// once uploaded.
void WindowHost::UploadAtlas() {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  if (atlas_texture_ == 0) glGenTextures(1, &atlas_texture_);
  glBindTexture(GL_TEXTURE_2D, atlas_texture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  atlas->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(atlas_texture_)));
  atlas->ClearTexData();
}

void WindowHost::DrawFrame() {
  // Counted from the frame's start: with vertical sync the swap below waits
  // for the display, and the next frame may begin as soon as it returns.
  last_frame_ = UiClock::now();
  ImGuiIO& io = ImGui::GetIO();
  // A frame that met glyphs or icons not in the atlas yet drew stand-ins:
  // it is laid out again once they are baked, and only that one is shown.
  for (int pass = 0;; ++pass) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    std::vector<int> holding;
    if (pass == 0) {
      // The taps in their order, one key a frame with the modifier keys
      // tapped around it; a key held for a tap in the last frame is up in
      // this one, or the next tap would not read as a press.
      // A modifier goes along only if the key was pressed with it held.
      int tap_mods = 0, mods_held = 0;
      bool key_held = false;
      size_t taken = 0;
      for (; taken < tapped_.size(); ++taken) {
        const Tap& tap = tapped_[taken];
        const bool busy = std::find(holding.begin(), holding.end(), tap.key) != holding.end() ||
                          std::find(held_for_tap_.begin(), held_for_tap_.end(), tap.key) != held_for_tap_.end();
        const int mod = ModOfKey(tap.key);
        if (busy) break;
        if (mod == 0) {
          if (key_held || (mods_held & ~tap.mods) != 0) break;
          key_held = true;
          tap_mods = tap.mods;
        } else {
          if (key_held && (tap_mods & mod) == 0) break;
          mods_held |= mod;
        }
        holding.push_back(tap.key);
      }
      tapped_.erase(tapped_.begin(), tapped_.begin() + static_cast<std::ptrdiff_t>(taken));
      // A key pressed since the last frame and down still is first seen in
      // this one, with the modifiers held at its press: a tool (and many a
      // hand) lets go of Ctrl before the key.
      if (!key_held) {
        for (const Tap& press : pressed_since_frame_) {
          if (ModOfKey(press.key) == 0 && io.KeysDown[press.key]) tap_mods |= press.mods;
        }
      }
      for (int key : holding) io.KeysDown[key] = true;
      SyncModifiers(io, tap_mods);
    }
    ImGui::NewFrame();
    layers_.DrawFrame(ImGui::GetMainViewport()->Pos, ImGui::GetMainViewport()->Size, OnFrame, OnEscape);
    ImGui::Render();
    if (pass == 0) {
      // The tapped keys go up again for the next frame, which must therefore
      // come, as must those for the taps still waiting.
      for (int key : holding) io.KeysDown[key] = false;
      SyncModifiers(io, 0);
      if (!holding.empty() || !tapped_.empty()) input_seen_ = true;
      held_for_tap_ = std::move(holding);
      pressed_since_frame_.clear();
    }
    if (!fonts_->Pending() || pass == kBakePasses) break;
    // An icon that cannot be rendered is left out of the frame (and not
    // asked for again); the rebuilt atlas holds everything else.
    (void)fonts_->Bake();
    UploadAtlas();
  }
  frame_request_ = TakeFrameRequest();

  int fb_w = 0, fb_h = 0;
  glfwGetFramebufferSize(window_, &fb_w, &fb_h);
  glViewport(0, 0, fb_w, fb_h);
  const ImVec4 bg = ThemeColor("background").Vec4();
  glClearColor(bg.x, bg.y, bg.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  if (OnRendered) OnRendered();
  glfwSwapBuffers(window_);
  ++frames_;
}

}  // namespace hollvane::ui
