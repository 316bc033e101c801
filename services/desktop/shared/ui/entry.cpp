#include "services/desktop/shared/ui/entry.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "services/desktop/shared/ui/clickable.h"
#include "services/desktop/shared/ui/fonts.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::ui {
namespace {

template <class T>
void ZeroVector(ImVector<T>& v) {
  if (v.Data != nullptr && v.Capacity > 0) sodium_memzero(v.Data, static_cast<size_t>(v.Capacity) * sizeof(T));
}

constexpr float kRevealBox = 32;
constexpr float kRevealIcon = 18;
constexpr float kRevealGap = 4;

int ResizeString(ImGuiInputTextCallbackData* data, std::string* s) {
  s->resize(static_cast<size_t>(data->BufTextLen));
  data->Buf = s->data();
  return 0;
}

int ResizePlain(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    return ResizeString(data, static_cast<std::string*>(data->UserData));
  }
  return 0;
}

bool Blank(char c) { return c == ' ' || c == '\n'; }

// The width of a word as the field draws it: each character a '*' while masked.
float WordWidth(std::string_view word, bool masked) {
  if (!masked) return ImGui::CalcTextSize(word.data(), word.data() + word.size()).x;
  size_t characters = 0;
  for (char c : word) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return ImGui::CalcTextSize("*").x * static_cast<float>(characters);
}

// Breaks the lines of `text` where its words pass `width`, in place: only
// spaces and line breaks change into each other, so the length and every
// cursor position stay. True when anything changed.
bool WrapWords(char* text, size_t length, float width, bool masked) {
  const float space = WordWidth(" ", masked);
  bool changed = false;
  float x = 0;
  size_t i = 0;
  while (i < length) {
    const size_t blank = i;
    while (i < length && Blank(text[i])) ++i;
    const size_t word = i;
    while (i < length && !Blank(text[i])) ++i;
    if (word == i) {
      // Trailing blanks: the line goes on.
      for (size_t b = blank; b < i; ++b) changed |= std::exchange(text[b], ' ') != ' ';
      break;
    }
    const float w = WordWidth(std::string_view(text + word, i - word), masked);
    const bool breaks = blank < word && x > 0 && x + space + w > width;
    for (size_t b = blank; b < word; ++b) {
      const char want = b == blank && breaks ? '\n' : ' ';
      changed |= std::exchange(text[b], want) != want;
    }
    const float blanks = space * static_cast<float>(word - blank - (breaks ? 1 : 0));
    x = (breaks ? 0 : x) + blanks + w;
  }
  return changed;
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
  const float full = width > 0 ? width : AvailableWidth();
  const bool reveal = revealable_ && password_;
  if (focus_requested_) {
    ImGui::SetKeyboardFocusHere();
    focus_requested_ = false;
    // The entry takes the keyboard in the next frame; an idle window would
    // draw it only on the next input, and the first keys typed would be
    // lost while it activates.
    RequestAnimationFrame();
  }
  bool edited = false;
  const ImGuiID id = ImGui::GetID("##entry");
  const bool submitted = DrawField(reveal ? std::max(full - kRevealBox - kRevealGap, 1.0f) : full, edited);
  if (password_ && id != 0 && std::find(ids_.begin(), ids_.end(), id) == ids_.end()) {
    ids_.push_back(id);
    SecretIds().insert(id);
  }
  focused_ = ImGui::GetActiveID() == id;
  if (reveal) {
    ImGui::SameLine(0, kRevealGap);
    DrawRevealSwitch();
  }
  ImGui::PopID();
  if (edited) Changed();
  std::function<void(std::string_view)> submit = submitted ? OnSubmitted : nullptr;
  if (submit) submit(Text());
}

bool Entry::DrawField(float width, bool& edited) {
  const char* hint = Placeholder.c_str();
  const bool masked = password_ && !revealed_;
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
  if (masked) flags |= ImGuiInputTextFlags_Password;
  if (password_) flags |= ImGuiInputTextFlags_NoUndoRedo;
  char* buf = password_ ? password_->data() : plain_.data();
  const int size = static_cast<int>(password_ ? password_->size() : plain_.capacity() + 1);
  if (!password_) flags |= ImGuiInputTextFlags_CallbackResize;
  bool submitted;
  if (rows_ > 1) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The child frame's scroll bar may take its room: wrap inside it always.
    wrap_width_ = std::max(width - 2 * style.FramePadding.x - style.ScrollbarSize, 1.0f);
    flags |= ImGuiInputTextFlags_Multiline | ImGuiInputTextFlags_CtrlEnterForNewLine |
             ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackAlways |
             ImGuiInputTextFlags_CallbackEdit;
    // While the toolkit edits the text it owns the copy: the callback wraps it.
    if (ImGui::GetActiveID() != ImGui::GetID("##entry")) {
      (void)WrapWords(buf, std::strlen(buf), wrap_width_, masked);
    }
    const float height = ImGui::GetTextLineHeight() * static_cast<float>(rows_) + 2 * style.FramePadding.y;
    edited_ = false;
    submitted = ImGui::InputTextEx("##entry", hint, buf, size, ImVec2(width, height), flags, OnEdit, this);
    edited = edited_;
  } else {
    ImGui::SetNextItemWidth(width);
    submitted = password_ ? ImGui::InputTextWithHint("##entry", hint, buf, size, flags)
                          : ImGui::InputTextWithHint("##entry", hint, buf, size, flags, ResizePlain, &plain_);
    edited = ImGui::IsItemEdited();
  }
  // The field draws with the toolkit's own face, which asks for no letters:
  // a name typed in any script gets its glyphs from the font book, drawn
  // from the next frame on. (A hidden password shows only its mask.)
  if (const FontBook* book = CurrentFontBook(); book != nullptr && !masked) {
    (void)book->ForText(ImGui::GetFontSize(), false, std::string_view(buf, std::strlen(buf)));
  }
  return submitted;
}

int Entry::OnEdit(ImGuiInputTextCallbackData* data) {
  auto* self = static_cast<Entry*>(data->UserData);
  switch (data->EventFlag) {
    case ImGuiInputTextFlags_CallbackResize:
      return ResizeString(data, &self->plain_);
    case ImGuiInputTextFlags_CallbackCharFilter:
      // Lines break where the words wrap, never where a key or a paste says.
      if (data->EventChar == '\n' || data->EventChar == '\r' || data->EventChar == '\t') data->EventChar = ' ';
      return 0;
    case ImGuiInputTextFlags_CallbackEdit:
    case ImGuiInputTextFlags_CallbackAlways: {
      // One of the two comes each frame the entry is active: Edit in a
      // frame that changed the text, Always in the others (a new width).
      if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) self->edited_ = true;
      const bool masked = self->password_ && !self->revealed_;
      if (WrapWords(data->Buf, static_cast<size_t>(data->BufTextLen), self->wrap_width_, masked)) data->BufDirty = true;
      return 0;
    }
    default:
      return 0;
  }
}

void Entry::DrawRevealSwitch() {
  std::unique_ptr<Clickable>& shown = revealed_ ? conceal_ : reveal_;
  if (!shown) {
    const bool hide = revealed_;
    shown = IconButton(AppTheme().Icon(hide ? "visibilityOff" : "visibility").source, "placeholder",
                       Tr(hide ? "entry_hide" : "entry_show"), [this, hide] {
                         revealed_ = !hide;
                         RequestFocus();
                       }, kRevealIcon, kRevealBox);
  }
  shown->Draw(ImVec2(kRevealBox, kRevealBox));
}

}  // namespace hollvane::ui
