// Drawing of the backup section: the look of Look() laid out with the UI
// kit's boxes. Taps run after the frame's items, on the UI thread.
#include <imgui.h>

#include "services/desktop/features/cloud_backup/backup_setting.h"
#include "services/desktop/shared/ui/progress_bar.h"
#include "services/desktop/shared/ui/resources.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::cloud_backup {
namespace {

// DrawProviderRow takes this width off the row to size the text column, so a wider button narrows
// the provider's name and status by the same amount.
constexpr float kProviderButtonWidth = 100;
constexpr float kProviderButtonHeight = 28;
// The progress box has this height too, so the card's first row keeps its size when a backup
// starts and the bar replaces the run button.
constexpr float kCardButtonHeight = 36;

// A framed low-importance button over the raised fill; true when tapped.
bool DrawSecondary(ui::ButtonModel& button, ImVec2 size, float radius) {
  // Set on each draw because the model outlives the frame: the Google Drive button is High while
  // it offers to connect and must turn Low once it offers to disconnect.
  button.importance = ui::Importance::Low;
  bool tapped = false;
  ui::Surface([&] { tapped = ui::DrawButton(button, size); }, ui::ColorRaised, radius, ui::ColorBorder);
  return tapped;
}

// The horizontal padding of 8 on both sides, the font size 10 and the flag passed with it must
// agree with the width DrawProviders measures, or the badge no longer ends at the right edge.
void DrawBadge(int n, const std::string& text) {
  const bool any = n > 0;
  ui::Surface([&] { ui::Pad(2, 2, 8, 8, [&] { (void)ui::Text(text, any ? ui::ColorAccent : ui::ColorTextFaint, true, 10); }); },
              any ? ui::ColorWarningSoft : ui::ColorInput, 10, ui::ColorSeparator);
}

}  // namespace

// Gives a body that calls Look() anew whenever it is drawn, so a caller may keep it across frames
// and still show current state. It holds a plain this, so the section must outlive the body's last
// draw. Taps are gathered in tapped_ while the blocks draw and are posted after them.
ui::Body BackupSetting::Content(float width) {
  return [this, width] {
    const BackupSectionLook look = Look();
    std::vector<ui::Body> blocks;
    if (look.Strip) blocks.push_back([this, &look, width] { DrawStrip(*look.Strip, width); });
    blocks.push_back([this, &look, width] { DrawProviders(look, width); });
    if (look.Manual) blocks.push_back([this, &look, width] { DrawManual(*look.Manual, width); });
    ImGui::PushID("backup_setting");
    ui::Col(8, blocks);
    ImGui::PopID();
    // A tap may rebuild the page that is drawing this section: it runs
    // once the frame is done.
    if (tapped_) {
      // The action holds a plain this, so the post carries a weak pointer to alive_: if the
      // section is destroyed before the UI loop gets here, lock() gives null and the action is
      // skipped.
      PostToUi([weak = std::weak_ptr<Alive>(alive_), action = std::move(tapped_)] {
        if (weak.lock()) action();
      });
      // A moved-from std::function has an unspecified value; left alone it could still test true
      // and post the same tap again on the next frame.
      tapped_ = nullptr;
    }
  };
}

void BackupSetting::DrawStrip(const BackupStripLook& strip, float width) {
  const float inner = width - 16;
  ui::Surface(
      [&] {
        ui::Pad(6, 6, 8, 8, [&] {
          std::vector<ui::Body> lines;
          lines.push_back([&] { (void)ui::Text(strip.Title, strip.TitleColor, true, 12); });
          // The wrap width is the strip's width less 8 of padding on both sides, so 368 gives 352.
          // The size 11 must match the size the lines are drawn with.
          for (const std::string& line : ui::WrapLines(strip.Detail, 11, inner)) {
            // Copies line because the bodies run in ui::Col, after the loop variable is gone.
            lines.push_back([&strip, line] { (void)ui::Text(line, strip.DetailColor, false, 11); });
          }
          // An empty gap as wide as the inner width stretches the frame across the section when
          // the text is short.
          lines.push_back([inner] { ui::Gap(inner, 0); });
          ui::Col(2, lines);
        });
      },
      strip.Fill, 4, strip.Border);
}

void BackupSetting::DrawProviders(const BackupSectionLook& look, float width) {
  const float inner = width - 16;
  ui::Surface(
      [&] {
        ui::Pad(8, 8, 8, 8, [&] {
          ui::Col(8, {
                         [&] {
                           const std::string badge = FillBackupCounts("backup_connected_badge", {look.Connected});
                           const ImVec2 start = ImGui::GetCursorPos();
                           (void)ui::Text(ui::Tr("backup_providers_section_title"), ui::ColorText, true, 12);
                           const float badge_width = ui::MeasureText(badge, 10, true).x + 16;
                           ImGui::SameLine();
                           // Right-aligns the badge on the heading's line: with an inner width of
                           // 352 and a text 60 wide, the badge is 76 wide and begins 276 from
                           // start, which was read before the heading moved the cursor.
                           ImGui::SetCursorPos(ImVec2(start.x + inner - badge_width, start.y));
                           DrawBadge(look.Connected, badge);
                         },
                         [&] {
                           ui::Col(4, {[&] { DrawProviderRow(look.Drive, Provider::kDrive, inner); },
                                       [&] { DrawProviderRow(look.Dropbox, Provider::kDropbox, inner); }});
                         },
                     });
        });
      },
      ui::ColorSurface, 12, ui::ColorSeparator);
}

void BackupSetting::DrawProviderRow(const ProviderRowLook& row, Provider provider, float width) {
  ui::ButtonModel& button = provider == Provider::kDrive ? drive_button_ : dropbox_button_;
  // What is left for the texts after 16 of padding, the button and the gap of 8 between the
  // columns: a row of 352 leaves 352 - 16 - 100 - 8 = 228.
  const float text_width = width - 16 - kProviderButtonWidth - 8;
  // Both rows can show the same button label, so an id per provider keeps the two buttons apart
  // for ImGui.
  ImGui::PushID(provider == Provider::kDrive ? "drive" : "dropbox");
  ui::Surface(
      [&] {
        ui::Pad(6, 6, 8, 8, [&] {
          ui::Row(8, {
                         [&] {
                           // The height of 34 equals the button's 28 with 3 of padding above and
                           // below, so both columns are equally tall.
                           ui::Fixed(ImVec2(text_width, 34), [&] {
                             ui::Col(2, {
                                            [&] {
                                              ui::Row(4, {[] { ui::Icon(ui::MaterialIcon("cloud"), "foreground", ImVec2(16, 16)); },
                                                          [&] { (void)ui::Text(row.Name, ui::ColorText, true, 12); }});
                                            },
                                            [&] { (void)ui::Text(row.Status, ui::ColorTextMuted, false, 11); },
                                        });
                           });
                         },
                         [&] {
                           const ImVec2 size(kProviderButtonWidth, kProviderButtonHeight);
                           ui::Pad(3, 3, 0, 0, [&] {
                             // One model serves the three states, so each case sets text, disabled
                             // and importance again; a value left from the last frame would show
                             // through. Taps are recorded here and run later, which is why
                             // provider is captured by value.
                             switch (row.Action) {
                               case ProviderAction::kDisconnect:
                                 button.text = ui::Tr("backup_provider_disconnect_btn");
                                 button.disabled = false;
                                 if (DrawSecondary(button, size, 6)) tapped_ = [this, provider] { Tap(ProviderAction::kDisconnect, provider); };
                                 break;
                               case ProviderAction::kConnecting:
                                 button.text = ui::Tr("backup_provider_connecting");
                                 button.disabled = true;
                                 button.importance = ui::Importance::Low;
                                 ui::Surface([&] { (void)ui::DrawButton(button, size); }, ui::ColorSurface, 6,
                                             ui::ColorSeparator);
                                 break;
                               case ProviderAction::kConnect:
                                 button.text = ui::Tr("backup_provider_connect_btn");
                                 button.disabled = false;
                                 if (provider == Provider::kDrive) {
                                   button.importance = ui::Importance::High;
                                   if (ui::DrawButton(button, size)) tapped_ = [this, provider] { Tap(ProviderAction::kConnect, provider); };
                                 } else if (DrawSecondary(button, size, 6)) {
                                   tapped_ = [this, provider] { Tap(ProviderAction::kConnect, provider); };
                                 }
                                 break;
                             }
                           });
                         },
                     });
        });
      },
      ui::ColorInput, 6, ui::ColorSeparator);
  ImGui::PopID();
}

void BackupSetting::DrawManual(const ManualCardLook& card, float width) {
  // Without progress the card shows buttons and notices and returns early. With progress it draws
  // the bar and Cancel alone, so run, restore and replace cannot be tapped during a backup.
  if (!card.Progress) {
    ui::Col(4, {
                   [&] {
                     run_button_.text = ui::Tr("backup_run_btn");
                     run_button_.importance = ui::Importance::High;
                     run_button_.disabled = !card.RunEnabled;
                     if (ui::DrawButton(run_button_, ImVec2(width, kCardButtonHeight))) tapped_ = [this] { OnRunBackup(); };
                   },
                   [&] {
                     restore_button_.text = ui::Tr("backup_restore_btn");
                     restore_button_.disabled = false;
                     if (DrawSecondary(restore_button_, ImVec2(width, kCardButtonHeight), 10)) {
                       tapped_ = [this] { ShowRestoreBrowser(); };
                     }
                   },
               });
    if (!card.Warning.empty()) {
      for (const std::string& line : ui::WrapLines(card.Warning, 11, width)) {
        (void)ui::Text(line, ui::ColorWarning, false, 11);
      }
    }
    if (!card.OtherBackup.empty()) {
      for (const std::string& line : ui::WrapLines(card.OtherBackup, 11, width)) {
        (void)ui::Text(line, ui::ColorWarning, false, 11);
      }
      replace_button_.text = ui::Tr("backup_other_account_replace_btn");
      replace_button_.disabled = restoring;
      if (DrawSecondary(replace_button_, ImVec2(width, kCardButtonHeight), 10)) {
        tapped_ = [this] { ConfirmReplaceOtherBackup(); };
      }
      // Below the buttons and its lines, the offer would sit past the
      // panel's bottom edge: the page scrolls to it once.
      if (!replace_in_view_) {
        // Has to come right after the button, as it scrolls to the item just drawn and 1.0 puts
        // that at the bottom of the view. ImGui applies the scroll on the next frame, hence the
        // request for one; the flag then leaves the user free to scroll away.
        ImGui::SetScrollHereY(1.0f);
        ui::RequestAnimationFrame();
        replace_in_view_ = true;
      }
    } else {
      // With the offer gone the flag is rearmed, so an offer that returns later is scrolled to
      // again.
      replace_in_view_ = false;
    }
    for (const std::string* note : {&card.Interrupted, &card.ClientChanged}) {
      for (const std::string& line : ui::WrapLines(*note, 11, width)) (void)ui::Text(line, ui::ColorWarning, false, 11);
    }
    return;
  }
  ui::Col(4, {
                 [&] {
                   // The bar where the run button stood, with the step count.
                   ui::Surface(
                       [&] {
                         ui::Fixed(ImVec2(width, kCardButtonHeight), [&] {
                           ui::Pad(9, 9, 12, 12, [&] {
                             const std::string count =
                                 std::to_string(card.Current) + "/" + std::to_string(card.Steps.size());
                             // The bar gets what the count leaves: for a width of 368 and a count
                             // 20 wide, 368 - 24 - 20 - 8 = 316.
                             const float count_w = ui::MeasureText(count, 11, false).x;
                             ui::Row(8, {[&] {
                                           ui::ProgressBar bar;
                                           bar.SetTrackHeight(8);
                                           bar.SetValue(card.Fraction);
                                           bar.Draw(ImVec2(width - 24 - count_w - 8, 0));
                                         },
                                         [&] { (void)ui::Text(count, ui::ColorTextMuted, false, 11); }});
                           });
                         });
                       },
                       ui::ColorInput, 10, ui::ColorSeparator);
                 },
                 [&] {
                   cancel_button_.text = ui::Tr("backup_progress_cancel");
                   cancel_button_.disabled = false;
                   if (DrawSecondary(cancel_button_, ImVec2(width, kCardButtonHeight), 10)) {
                     tapped_ = [this] {
                       if (presenter_) presenter_->CancelBackup();
                     };
                   }
                 },
             });
}

}  // namespace hollvane::features::cloud_backup
