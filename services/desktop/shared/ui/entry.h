// Entry: a text entry of the kit's forms, plain or masked for passwords,
// with change and submit (Return) handlers and a focus request.
//
// An entry shows one line unless it is given more rows: then its text wraps
// at word boundaries, the wrap points being line breaks of the text itself
// (so a wrapped entry is for text read as words separated by white space,
// a recovery phrase); Return still submits, and a typed or pasted line
// break becomes a space. A revealable password entry draws a switch at its
// right that shows or hides the text; masked or shown, it stays a secret.
//
// A password entry keeps its text in a fixed buffer that never moves or
// grows, so no stray copy of a password is left in freed memory; Wipe (and
// the destructor) zero it with sodium_memzero, together with the toolkit's
// own copy of the text being edited (Dear ImGui's InputText state and its
// queue of typed characters).
//
// Every Unicode scalar value typed or pasted is kept as it is. The toolkit
// edits text in 16-bit characters, so an entry hands it an edit form in
// which letters beyond 16 bits (emoji, mathematical letters) and private-use
// letters stand as their stand-ins (stand_ins.h), and reads its own text
// back from it; typed letters reach it through QueueTypedCharacter and the
// clipboard through the entry while it draws. Should the stand-ins ever be
// used up, an entry whose text cannot be given in an edit form is shown
// read-only rather than let the toolkit replace its letters.
//
// UI thread only. Handlers run inside Draw, last.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ImGuiInputTextCallbackData;

namespace hollvane::ui {

class Clickable;

class Entry {
 public:
  // The longest password an entry takes, in bytes.
  static constexpr size_t kPasswordCapacity = 1024;

  static std::shared_ptr<Entry> New(std::string placeholder = "");
  static std::shared_ptr<Entry> NewPassword(std::string placeholder = "");
  ~Entry();
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  std::string Placeholder;
  // After every change of the text, by the user or SetText.
  std::function<void(std::string_view text)> OnChanged;
  // Return pressed in the entry.
  std::function<void(std::string_view text)> OnSubmitted;

  bool Password() const { return password_ != nullptr; }
  // Valid until the next change of the text.
  std::string_view Text() const;
  // A password longer than the capacity is cut at a character boundary.
  void SetText(std::string_view text);
  // Zeroes the text (and, for a password, the toolkit's edit state of it).
  void Wipe();

  // Gives the entry keyboard focus at its next Draw.
  void RequestFocus() { focus_requested_ = true; }
  bool Focused() const { return focused_; }

  // The number of text lines shown; 1 (the default) is a one-line entry,
  // more wrap the text as said above.
  void SetRows(int rows) { rows_ = rows > 1 ? rows : 1; }
  int Rows() const { return rows_; }
  // A password entry only: the show/hide switch, and whether the text is shown.
  void SetRevealable(bool revealable) { revealable_ = revealable && password_ != nullptr; }
  bool Revealable() const { return revealable_; }
  bool Revealed() const { return revealed_; }
  void SetRevealed(bool revealed) { revealed_ = revealed && revealable_; }

  // Draws it at the cursor, `width` wide (the available width when 0 or less).
  void Draw(float width = 0);

 private:
  explicit Entry(bool password, std::string placeholder);
  void Changed();
  bool DrawField(float width, bool& edited);
  void DrawRevealSwitch();
  static int OnEdit(ImGuiInputTextCallbackData* data);
  int FilterCharacter(ImGuiInputTextCallbackData* data) const;

  void SetEditText();
  void ReadEditText();
  char* EditBuffer();

  std::string plain_;
  std::string plain_edit_;  // plain_'s edit form
  // The password and its edit form, NUL-terminated.
  std::unique_ptr<std::array<char, kPasswordCapacity + 1>> password_, password_edit_;
  bool editable_ = true;  // whether the text has an edit form
  bool focus_requested_ = false;
  bool focused_ = false;
  int rows_ = 1;
  bool revealable_ = false;
  bool revealed_ = false;
  float wrap_width_ = 0;  // of the frame being drawn, for the edit callback
  bool edited_ = false;   // set by the edit callback
  // The show and the hide switch, once drawn.
  std::unique_ptr<Clickable> reveal_, conceal_;
  std::vector<unsigned> ids_;  // toolkit ids a masked entry was drawn under
};

// Zeroes Dear ImGui's copy of the text being edited when it belongs to a
// masked entry (and drops it; an active masked entry loses focus), and the
// queues of typed characters. Safe without an ImGui context.
void WipeSecretEditState();

// A character typed, for the toolkit's queue of typed characters. One the
// toolkit cannot hold (beyond 16 bits, private use, and U+FFFD itself) is
// queued as a mark that the entry being edited takes for that character.
// The window's character input calls this for every character.
void QueueTypedCharacter(unsigned int c);

}  // namespace hollvane::ui
