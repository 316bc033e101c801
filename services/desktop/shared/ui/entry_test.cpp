#include "services/desktop/shared/ui/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/ui_kit_harness.h"

namespace hollvane::ui {
namespace {

using hollvane::testing::HeadlessUi;
using hollvane::testing::KitHarness;

struct EntryCase {
  const char* name;
  bool password;
};

class EntrySubmitTest : public ::testing::TestWithParam<EntryCase> {
 protected:
  void SetUp() override {
    entry_ = GetParam().password ? Entry::NewPassword() : Entry::New();
    entry_->OnSubmitted = [this](std::string_view text) { submitted_.emplace_back(text); };
    h_.Content = [this] {
      ImGui::SetCursorScreenPos(ImVec2(100, 100));
      entry_->Draw(300);
    };
    h_.Click(ImVec2(150, 110));
    ASSERT_TRUE(entry_->Focused());
  }
  KitHarness h_;
  std::shared_ptr<Entry> entry_;
  std::vector<std::string> submitted_;
};

TEST_P(EntrySubmitTest, ReturnInTheFrameOfTheTypingSubmitsTheTypedText) {
  h_.Ui().Type("heron 42");
  h_.Tap(HeadlessUi::kEnterKey);
  ASSERT_EQ(submitted_.size(), 1u);
  EXPECT_EQ(submitted_[0], "heron 42");
}

TEST_P(EntrySubmitTest, ReturnAfterTheTypingSubmitsTheTypedText) {
  h_.Ui().Type("heron 42");
  h_.Frame();
  h_.Tap(HeadlessUi::kEnterKey);
  ASSERT_EQ(submitted_.size(), 1u);
  EXPECT_EQ(submitted_[0], "heron 42");
}

INSTANTIATE_TEST_SUITE_P(Kinds, EntrySubmitTest,
                         ::testing::Values(EntryCase{"Plain", false}, EntryCase{"Password", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hollvane::ui
