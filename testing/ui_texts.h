// Set-up shared by the screen tests: the embedded translation tables in
// English (the tests compare shown texts), and scoped replacements of the
// background starter through which screens start their long work.
// Header-only.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <deque>
#include <functional>
#include <utility>

#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/lib/i18n/translations.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"

namespace hollvane::testing {

// For SetUpTestSuite: every text from the English table.
inline void UseEnglishTexts() {
  setenv("LANGUAGE", "en", 1);
  ASSERT_FALSE(ui::LoadEmbeddedTranslations());
  ASSERT_TRUE(i18n::SetLanguage("en"));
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

// Holds back every task a screen starts until the test runs them, so a
// test sees the screen while its work is under way.
class HeldBackgroundTasks {
 public:
  HeldBackgroundTasks() : swap_([this](std::function<void()> task) { held_.push_back(std::move(task)); }) {}

  // Runs the held tasks in the order started, and those they start.
  void RunAll() {
    while (!held_.empty()) {
      std::function<void()> task = std::move(held_.front());
      held_.pop_front();
      task();
    }
  }
  std::size_t Held() const { return held_.size(); }

 private:
  std::deque<std::function<void()>> held_;
  BackgroundStarterSwap swap_;
};

}  // namespace hollvane::testing
