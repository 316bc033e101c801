// Drives a headless modal dialog by the captions of its buttons, for the
// account dialogs' screen tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/desktop/shared/ui/modal.h"
#include "testing/ui_kit_harness.h"

namespace hollvane::testing {

inline std::vector<std::string> ModalActionTexts(const ui::Modal& modal) {
  std::vector<std::string> texts;
  for (const ui::ModalButton& b : modal.Buttons()) texts.push_back(b->text);
  return texts;
}

// The button with `text`, or null.
inline ui::ModalButton ModalAction(const ui::Modal& modal, const std::string& text) {
  for (const ui::ModalButton& b : modal.Buttons()) {
    if (b->text == text) return b;
  }
  return nullptr;
}

// Taps the enabled button with `text` and draws two frames.
inline void TapModalAction(KitHarness& h, const ui::Modal& modal, const std::string& text) {
  ui::ModalButton b = ModalAction(modal, text);
  if (b == nullptr) {
    ADD_FAILURE() << "no action " << text;
    return;
  }
  ASSERT_FALSE(b->disabled) << text;
  b->on_tapped();
  h.Frames(2);
}

}  // namespace hollvane::testing
