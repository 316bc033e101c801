#include "services/desktop/shared/ui/entry.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "services/desktop/shared/ui/clickable.h"
#include "services/desktop/shared/ui/fonts.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/stand_ins.h"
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

// The mark a character the toolkit cannot hold is queued as.
constexpr ImWchar kTypedMark = 0xFFFD;

// The characters behind the marks in the toolkit's queue, in its order;
// those before `next` were taken (and zeroed).
struct TypedLetters {
  std::vector<char32_t> letters;
  size_t next = 0;
};
TypedLetters g_typed;

void WipeTypedLetters() {
  std::vector<char32_t>& letters = g_typed.letters;
  if (letters.capacity() > 0) sodium_memzero(letters.data(), letters.capacity() * sizeof(char32_t));
  letters.clear();
  g_typed.next = 0;
}

// The character behind the next mark; nothing when none is queued.
std::optional<char32_t> TakeTypedLetter() {
  if (g_typed.next >= g_typed.letters.size()) return std::nullopt;
  const char32_t c = std::exchange(g_typed.letters[g_typed.next++], 0);
  return c;
}

// The clipboard as the entry being drawn sees it: pasted text in its edit
// form, copied text as itself. Set around the toolkit's edit of one entry.
struct EditClipboard {
  const char* (*get)(void*) = nullptr;
  void (*set)(void*, const char*) = nullptr;
  void* user = nullptr;
  std::string pasted;  // the last paste's edit form, wiped after the edit
  bool pasting = false;
};
EditClipboard g_clipboard;

const char* PasteEditText(void*) {
  const char* text = g_clipboard.get != nullptr ? g_clipboard.get(g_clipboard.user) : nullptr;
  // What has no edit form is not pasted rather than pasted changed.
  if (text == nullptr || !ToEditText(text, &g_clipboard.pasted)) g_clipboard.pasted.clear();
  g_clipboard.pasting = true;
  return g_clipboard.pasted.c_str();
}

void CopyEditText(void*, const char* edit) {
  if (g_clipboard.set == nullptr || edit == nullptr) return;
  std::string text = FromEditText(edit);
  g_clipboard.set(g_clipboard.user, text.c_str());
  sodium_memzero(text.data(), text.size());
}

// The clipboard of the edit form while it lives.
class EditClipboardScope {
 public:
  EditClipboardScope() {
    ImGuiIO& io = ImGui::GetIO();
    g_clipboard.get = io.GetClipboardTextFn;
    g_clipboard.set = io.SetClipboardTextFn;
    g_clipboard.user = io.ClipboardUserData;
    io.GetClipboardTextFn = PasteEditText;
    io.SetClipboardTextFn = CopyEditText;
  }
  ~EditClipboardScope() {
    ImGuiIO& io = ImGui::GetIO();
    io.GetClipboardTextFn = g_clipboard.get;
    io.SetClipboardTextFn = g_clipboard.set;
    io.ClipboardUserData = g_clipboard.user;
    sodium_memzero(g_clipboard.pasted.data(), g_clipboard.pasted.size());
    g_clipboard.pasted.clear();
    g_clipboard.pasting = false;
  }
  EditClipboardScope(const EditClipboardScope&) = delete;
  EditClipboardScope& operator=(const EditClipboardScope&) = delete;
};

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

void QueueTypedCharacter(unsigned int c) {
  if (ImGui::GetCurrentContext() == nullptr) return;
  ImGuiIO& io = ImGui::GetIO();
  // An empty queue has let go of every earlier mark, taken or not.
  if (io.InputQueueCharacters.Size == 0) WipeTypedLetters();
  if (c != kTypedMark && !NeedsStandIn(c)) {
    io.AddInputCharacter(c);
    return;
  }
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return;  // no character at all
  g_typed.letters.push_back(c);
  io.AddInputCharacter(kTypedMark);
}

void WipeSecretEditState() {
  WipeTypedLetters();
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
  if (password) {
    password_ = std::make_unique<std::array<char, kPasswordCapacity + 1>>();
    password_edit_ = std::make_unique<std::array<char, kPasswordCapacity + 1>>();
    password_->fill('\0');
    password_edit_->fill('\0');
  }
}

std::shared_ptr<Entry> Entry::New(std::string placeholder) {
  return std::shared_ptr<Entry>(new Entry(false, std::move(placeholder)));
}

std::shared_ptr<Entry> Entry::NewPassword(std::string placeholder) {
  return std::shared_ptr<Entry>(new Entry(true, std::move(placeholder)));
}

Entry::~Entry() {
  if (!password_) return;
  sodium_memzero(password_->data(), password_->size());
  sodium_memzero(password_edit_->data(), password_edit_->size());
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
  SetEditText();
  Changed();
}

void Entry::SetEditText() {
  if (password_) {
    sodium_memzero(password_edit_->data(), password_edit_->size());
    (void)ToEditText(password_->data(), password_edit_->data(), kPasswordCapacity, editable_);
  } else {
    editable_ = ToEditText(plain_, &plain_edit_);
  }
}

void Entry::ReadEditText() {
  if (!editable_) return;
  if (password_) {
    std::array<char, kPasswordCapacity + 1>& text = *password_;
    const size_t n = FromEditText(password_edit_->data(), text.data(), kPasswordCapacity);
    sodium_memzero(text.data() + n, text.size() - n);
  } else {
    plain_ = FromEditText(plain_edit_);
  }
}

char* Entry::EditBuffer() { return password_ ? password_edit_->data() : plain_edit_.data(); }

void Entry::Wipe() {
  if (password_) {
    sodium_memzero(password_->data(), password_->size());
    sodium_memzero(password_edit_->data(), password_edit_->size());
    WipeSecretEditState();
  } else {
    plain_.clear();
    plain_edit_.clear();
  }
  editable_ = true;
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
  // Every typed character passes the filter, where a mark becomes the
  // stand-in of what was typed.
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCharFilter;
  if (masked) flags |= ImGuiInputTextFlags_Password;
  if (password_) flags |= ImGuiInputTextFlags_NoUndoRedo;
  if (!editable_) flags |= ImGuiInputTextFlags_ReadOnly;
  char* buf = EditBuffer();
  const int size = static_cast<int>(password_ ? kPasswordCapacity + 1 : plain_edit_.capacity() + 1);
  if (!password_) flags |= ImGuiInputTextFlags_CallbackResize;
  bool submitted;
  {
    EditClipboardScope clipboard;
    if (rows_ > 1) {
      const ImGuiStyle& style = ImGui::GetStyle();
      // The child frame's scroll bar may take its room: wrap inside it always.
      wrap_width_ = std::max(width - 2 * style.FramePadding.x - style.ScrollbarSize, 1.0f);
      flags |= static_cast<ImGuiInputTextFlags>(ImGuiInputTextFlags_Multiline) | ImGuiInputTextFlags_CtrlEnterForNewLine |
               ImGuiInputTextFlags_CallbackAlways | ImGuiInputTextFlags_CallbackEdit;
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
      submitted = ImGui::InputTextWithHint("##entry", hint, buf, size, flags, OnEdit, this);
      edited = ImGui::IsItemEdited();
    }
  }
  buf = EditBuffer();  // a plain entry's may have moved
  ReadEditText();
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
      return ResizeString(data, &self->plain_edit_);
    case ImGuiInputTextFlags_CallbackCharFilter:
      return self->FilterCharacter(data);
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

int Entry::FilterCharacter(ImGuiInputTextCallbackData* data) const {
  // A paste comes in its edit form already; only the keyboard's marks stand
  // for something else.
  if (data->EventChar == kTypedMark && !g_clipboard.pasting) {
    if (std::optional<char32_t> typed = TakeTypedLetter(); typed && *typed != kTypedMark) {
      const ImWchar stand_in = StandInForLetter(*typed);
      // None left: the letter is not taken rather than taken as U+FFFD.
      if (stand_in == 0) return 1;
      data->EventChar = stand_in;
    }
  }
  // Lines break where the words wrap, never where a key or a paste says.
  if (rows_ > 1 && (data->EventChar == '\n' || data->EventChar == '\r' || data->EventChar == '\t')) data->EventChar = ' ';
  return 0;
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
