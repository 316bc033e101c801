// Set-up shared by the screen tests: the embedded translation tables in
// English (the tests compare shown texts), and a scoped replacement of the
// background starter through which screens start their long work.
// Header-only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"

namespace hollvane::testing {

// For SetUpTestSuite: every text from the English table.
inline void UseEnglishTexts() {
  setenv("LANGUAGE", "en", 1);
  ASSERT_FALSE(ui::LoadEmbeddedTranslations());
}

// Puts `starter` in place of lib::StartInBackground while it lives; the
// previous starter comes back when it goes (or on Restore).
class BackgroundStarterSwap {
 public:
  explicit BackgroundStarterSwap(lib::BackgroundStarter starter) : saved_(lib::StartInBackground) {
    lib::StartInBackground = std::move(starter);
  }
  ~BackgroundStarterSwap() { Restore(); }
  BackgroundStarterSwap(const BackgroundStarterSwap&) = delete;
  BackgroundStarterSwap& operator=(const BackgroundStarterSwap&) = delete;

  void Restore() { lib::StartInBackground = saved_; }

 private:
  lib::BackgroundStarter saved_;
};

}  // namespace hollvane::testing
