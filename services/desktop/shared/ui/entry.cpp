#include "services/desktop/shared/ui/entry.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <set>

#include <imgui.h>
#include <imgui_internal.h>

#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::ui {
namespace {

template <class T>
void ZeroVector(ImVector<T>& v) {
  if (v.Data != nullptr && v.Capacity > 0) sodium_memzero(v.Data, static_cast<size_t>(v.Capacity) * sizeof(T));
}

int ResizePlain(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* s = static_cast<std::string*>(data->UserData);
    s->resize(static_cast<size_t>(data->BufTextLen));
    data->Buf = s->data();
  }
  return 0;
}

// The byte length of the longest prefix of `text` up to `limit` bytes that
// does not end inside a UTF-8 sequence.
size_t CutAtCharacter(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// The toolkit ids masked entries were drawn under, so the edit state can be
// told apart as theirs (the toolkit keeps no flag of its own for it).
std::multiset<ImGuiID>& SecretIds() {
  static auto* ids = new std::multiset<ImGuiID>();
  return *ids;
}

}  // namespace

void WipeSecretEditState() {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  if (ctx == nullptr) return;
  ImGuiContext& g = *ctx;
  ZeroVector(g.IO.InputQueueCharacters);
  ImGuiInputTextState& state = g.InputTextState;
  if (state.ID == 0 || SecretIds().count(state.ID) == 0) return;
  // The state would be written back into the entry while it is active.
  if (state.ID != 0 && g.ActiveId == state.ID) ImGui::ClearActiveID();
  ZeroVector(state.TextW);
  ZeroVector(state.TextA);
  ZeroVector(state.InitialTextA);
  sodium_memzero(&state.Stb, sizeof state.Stb);  // the undo record holds typed text too
  state.ClearFreeMemory();
  state.CurLenW = state.CurLenA = 0;
  state.TextAIsValid = false;
  state.ID = 0;
}

Entry::Entry(bool password, std::string placeholder) : Placeholder(std::move(placeholder)) {
  if (password) password_ = std::make_unique<std::array<char, kPasswordCapacity + 1>>();
}

std::shared_ptr<Entry> Entry::New(std::string placeholder) {
  return std::shared_ptr<Entry>(new Entry(false, std::move(placeholder)));
}

std::shared_ptr<Entry> Entry::NewPassword(std::string placeholder) {
  auto e = std::shared_ptr<Entry>(new Entry(true, std::move(placeholder)));
  e->password_->fill('\0');
  return e;
}

Entry::~Entry() {
  if (!password_) return;
  sodium_memzero(password_->data(), password_->size());
  WipeSecretEditState();
  for (ImGuiID id : ids_) {
    auto it = SecretIds().find(id);
    if (it != SecretIds().end()) SecretIds().erase(it);
  }
}

std::string_view Entry::Text() const {
  if (password_) return std::string_view(password_->data());
  return plain_;
}

void Entry::SetText(std::string_view text) {
  if (password_) {
    const size_t n = CutAtCharacter(text, kPasswordCapacity);
    sodium_memzero(password_->data(), password_->size());
    std::memcpy(password_->data(), text.data(), n);
  } else {
    plain_.assign(text);
  }
  Changed();
}

void Entry::Wipe() {
  if (password_) {
    sodium_memzero(password_->data(), password_->size());
    WipeSecretEditState();
  } else {
    plain_.clear();
  }
}

void Entry::Changed() {
  std::function<void(std::string_view)> changed = OnChanged;
  if (changed) changed(Text());
}

void Entry::Draw(float width) {
  ImGui::PushID(this);
  ImGui::SetNextItemWidth(width > 0 ? width : -FLT_MIN);
  if (focus_requested_) {
    ImGui::SetKeyboardFocusHere();
    focus_requested_ = false;
    // The entry takes the keyboard in the next frame; an idle window would
    // draw it only on the next input, and the first keys typed would be
    // lost while it activates.
    RequestAnimationFrame();
  }
  const char* hint = Placeholder.c_str();
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
  bool submitted;
  if (password_) {
    flags |= ImGuiInputTextFlags_Password | ImGuiInputTextFlags_NoUndoRedo;
    submitted = ImGui::InputTextWithHint("##entry", hint, password_->data(), password_->size(), flags);
  } else {
    flags |= ImGuiInputTextFlags_CallbackResize;
    submitted = ImGui::InputTextWithHint("##entry", hint, plain_.data(), plain_.capacity() + 1, flags, ResizePlain,
                                         &plain_);
  }
  if (password_) {
    const ImGuiID id = ImGui::GetItemID();
    if (id != 0 && std::find(ids_.begin(), ids_.end(), id) == ids_.end()) {
      ids_.push_back(id);
      SecretIds().insert(id);
    }
  }
  const bool edited = ImGui::IsItemEdited();
  focused_ = ImGui::IsItemActive();
  ImGui::PopID();
  if (edited) Changed();
  std::function<void(std::string_view)> submit = submitted ? OnSubmitted : nullptr;
  if (submit) submit(Text());
}

}  // namespace hollvane::ui
