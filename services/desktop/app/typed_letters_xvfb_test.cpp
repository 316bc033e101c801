// What is typed is what is stored, in the real program under an X server of
// its own: letters beyond 16 bits ("🎉", "𝔘"), a family joined by U+200D
// ("👨‍👩‍👧") and a private-use letter, typed with the keyboard (xdotool) and
// pasted from another program's clipboard (xclip, as from a browser), into a
// person's names on the person card, the People search and the account's
// signature. The stored bytes are read back from the database.
//
// As in the other window tests, places come from the layout's constants and
// from screenshots, and every wait is for a state with a time limit.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "services/desktop/widgets/people_list/people_list.h"
#include "testing/spawn_process.h"

// Last: it brings X11's macros.
#include "testing/account_program_window.h"

namespace hollvane::app {
namespace {

using namespace testing::account_window;

constexpr std::uint8_t kLettersMagenta[3] = {230, 30, 230};
constexpr std::uint8_t kLettersGreen[3] = {30, 220, 30};
bool IsLettersMagenta(const std::uint8_t* p) { return p[0] > 180 && p[2] > 180 && p[1] < 100; }
// Places in the People section (window coordinates, confirmed on screenshots):
// the search field over the list, and the person page's Rename button.
constexpr int kPeopleSearchY = 96;
constexpr pw::Point kPeopleRenameButton{347, 160};

// 🎉, 👨‍👩‍👧 and 𝔘 in UTF-8.
const std::string kParty = "\xF0\x9F\x8E\x89";
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string kFrakturU = "\xF0\x9D\x94\x98";

std::string LettersHex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) out += std::string{digits[c >> 4], digits[c & 15]};
  return out;
}

class TypedLettersWindow : public testing::AccountProgramWindow {
 protected:
  // Puts `text` on the clipboard as another program holds it, until the
  // next call or the end of the test; waits until the server has it there.
  void Copy(const std::string& text) {
    clipboard_ = std::make_unique<testing::BackgroundProcess>();
    testing::ProcessOptions options;
    options.input = text;
    ASSERT_TRUE(clipboard_->Start({"xclip", "-selection", "clipboard", "-quiet"}, options));
    ASSERT_TRUE(pw::WaitUntil([&] {
      return testing::RunProcess({"xclip", "-selection", "clipboard", "-o"}, pw::WithLimit(pw::kToolLimit)).out == text;
    })) << "the clipboard does not hold the text";
  }
  // Pastes the clipboard into the focused entry, over all of its text, and
  // waits until it is drawn (as TypeAndSee does for typed text).
  void PasteAndSee(const std::string& name, int min_ink = 40) {
    std::optional<adapters::Image> before = WaitForScreen(name + "-before", [](const adapters::Image&) { return true; });
    ASSERT_TRUE(before.has_value());
    const int bright = InkInMiddle(*before);
    window_.Key("ctrl+a");
    window_.Key("ctrl+v");
    ASSERT_TRUE(WaitForScreen(name, [&](const adapters::Image& s) {
      window_.Nudge();
      return InkInMiddle(s) > bright + min_ink;
    })) << "the pasted " << name << " is not shown";
  }
  int Count(const adapters::Image& shot, pw::Point from, pw::Point to, bool (*is)(const std::uint8_t*)) const {
    const pw::Point o = window_.Origin();
    return SignInCount(shot, pw::Point{o.x + from.x, o.y + from.y}, pw::Point{o.x + to.x, o.y + to.y}, is);
  }
  pw::Point InScreen(pw::Point p) const { return pw::Point{window_.Origin().x + p.x, window_.Origin().y + p.y}; }

  std::unique_ptr<testing::BackgroundProcess> clipboard_;
};

TEST_F(TypedLettersWindow, NamesAndTheirSearchKeepEveryLetterTypedOrPasted) {
  if (!pw::Installed("xclip")) GTEST_SKIP() << "xclip (Debian package xclip) is needed to paste";
  if (!OnOwnDisplay()) return;
  const std::string first = "\xD0\x9C\xD0\xB0\xD1\x80\xD1\x96\xD1\x8F " + kParty;  // Марія 🎉
  const std::string cat = "\xF0\x9F\x90\x88";    // 🐈, in no name
  const std::string de = "\xD0\x94";              // Д
  pw::LettersOnKeys keys(first + cat + de);
  ASSERT_TRUE(keys.ok()) << "no spare keys for the letters to type";
  const fs::path family = home_ / "Photos/Family";
  pw::WritePhoto(family / "a.jpg", 1600, 1200, kLettersMagenta);
  pw::WritePhoto(family / "b.jpg", 1600, 1200, kLettersGreen);
  ASSERT_NO_FATAL_FAILURE(RecordScannedAlbum(family, "Family"));
  // An unnamed face in the middle of a.jpg, as detection would leave it.
  ASSERT_TRUE(pw::ExecSql(db_,
                          "INSERT INTO faces (photo_id, person_id, x, y, w, h, embedding, created_at) SELECT id, NULL, "
                          "400, 300, 400, 300, zeroblob(512), '2024-01-01T00:00:00Z' FROM photos WHERE filename = "
                          "'a.jpg';"
                          "INSERT INTO app_state (key, value, updated_at) SELECT 'selected_album_id', id, "
                          "'2024-01-01T00:00:00Z' FROM albums;"));
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(WaitForScreen("browser", [&](const adapters::Image& s) { return BrowserShown(s); }));
  const pw::Point size = window_.Size();

  // The photo, then its face: the person card.
  const pw::Point grid_from{static_cast<int>(widgets::album_navigator::AlbumsView::kWidth), 0};
  std::optional<pw::Box> tile;
  ASSERT_TRUE(WaitForScreen("grid", [&](const adapters::Image& s) {
    tile = pw::Bounds(s, InScreen(grid_from), InScreen(size), IsLettersMagenta);
    return tile && tile->Width() > 100;
  })) << "the grid shows no tile";
  window_.Click(pw::Point{tile->Centre().x - window_.Origin().x, tile->Centre().y - window_.Origin().y});
  const pw::Point pane_from{grid_from.x, 41}, pane_to{size.x - 300, size.y - 73};
  std::optional<pw::Box> photo;
  ASSERT_TRUE(WaitForScreen("viewer", [&](const adapters::Image& s) {
    photo = pw::Bounds(s, InScreen(pane_from), InScreen(pane_to), IsLettersMagenta);
    return photo && photo->Width() > 3 * tile->Width() / 2;
  })) << "the photo did not open";
  window_.Click(pw::Point{photo->min.x - window_.Origin().x + photo->Width() * 600 / 1600,
                          photo->min.y - window_.Origin().y + photo->Height() * 450 / 1200});
  const int card_left = (size.x - 600) / 2;
  ASSERT_TRUE(WaitForScreen("card", [&](const adapters::Image& s) {
    return Count(s, pw::Point{card_left + 40, 370}, pw::Point{card_left + 560, 390}, IsLettersMagenta) == 0;
  })) << "the person card did not open over the photo";

  // The first name typed, the last name pasted; Return saves.
  const std::string last = "\xD0\x86\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB0 " + kFamily + " " + kFrakturU +
                           " \xEE\x80\x80";  // Іванова 👨‍👩‍👧 𝔘 U+E000
  window_.Click(pw::Point{card_left + 135, 380});
  ASSERT_NO_FATAL_FAILURE(TypeAndSee("first-name", first));
  window_.Click(pw::Point{card_left + 440, 380});
  ASSERT_NO_FATAL_FAILURE(Copy(last));
  ASSERT_NO_FATAL_FAILURE(PasteAndSee("last-name"));
  window_.Key("Return");
  const std::string names_sql = "SELECT hex(first_name) || '|' || hex(last_name) FROM people";
  EXPECT_TRUE(pw::WaitUntil([&] { return Query(names_sql) == LettersHex(first) + "|" + LettersHex(last); }))
      << "stored " << Query(names_sql).value_or("nothing") << ", typed " << LettersHex(first) << "|" << LettersHex(last);
  ASSERT_TRUE(WaitForScreen("card-closed", [&](const adapters::Image& s) {
    return Count(s, pw::Point{card_left + 40, 370}, pw::Point{card_left + 560, 390}, IsLettersMagenta) > 1000;
  })) << "the person card did not close after the save";

  // Her names are written once more as a restore from a backup would, so
  // that what follows reads them as typed whatever the card stored.
  ASSERT_TRUE(pw::ExecSql(db_, "UPDATE people SET first_name = CAST(X'" + LettersHex(first) +
                                   "' AS TEXT), last_name = CAST(X'" + LettersHex(last) + "' AS TEXT)"));

  // The People search finds her by each letter, typed or pasted, and by
  // nothing she does not have.
  window_.Click(pw::Point{97, 25});
  const int list_right = static_cast<int>(widgets::people_list::PeopleList::kMinWidth);
  auto listed = [&](const std::string& name, bool shown) {
    return WaitForScreen(name, [&](const adapters::Image& s) {
      const int avatar = Count(s, pw::Point{0, 160}, pw::Point{list_right, 208}, IsLettersMagenta);
      return shown ? avatar > 100 : avatar == 0;
    });
  };
  ASSERT_TRUE(listed("people", true)) << "the People section does not list her";
  window_.Click(pw::Point{list_right / 2, kPeopleSearchY});
  window_.Type(kParty);
  EXPECT_TRUE(listed("search-typed", true)) << "a search for the typed emoji does not find her";
  window_.Key("ctrl+a");
  window_.Type(cat);
  EXPECT_TRUE(listed("search-none", false)) << "a search for a letter in no name finds her";
  ASSERT_NO_FATAL_FAILURE(Copy(kFrakturU));
  window_.Key("ctrl+a");
  window_.Key("ctrl+v");
  EXPECT_TRUE(listed("search-pasted", true)) << "a search for the pasted letter does not find her";
  window_.Key("ctrl+a");
  window_.Key("BackSpace");
  ASSERT_TRUE(listed("search-cleared", true));

  // Renamed from her page, in the one field that holds all her names: a
  // letter put before the first word changes that name only, and the
  // emoji of her first name stays as it is.
  window_.Click(pw::Point{list_right / 2, 184});
  ASSERT_TRUE(WaitForScreen("detail", [&](const adapters::Image& s) {
    return Count(s, pw::Point{list_right + 8, 60}, pw::Point{list_right + 108, 140}, IsLettersMagenta) > 1000;
  })) << "her page does not open";
  window_.Click(kPeopleRenameButton);
  std::vector<pw::Point> entries;
  ASSERT_TRUE(WaitForScreen("rename", [&](const adapters::Image& s) {
    entries = Entries(s, 150);
    return entries.size() == 1;
  })) << "the rename dialog has no entry";
  window_.Click(InWindow(entries[0]));
  window_.Key("Home");
  window_.Type(de);
  window_.Key("Return");
  const std::string all_sql = "SELECT hex(first_name || '|' || last_name || '|' || ifnull(patronymic, '')) FROM people";
  EXPECT_TRUE(pw::WaitUntil([&] { return Query(all_sql).value_or("").find(LettersHex(de)) != std::string::npos; }))
      << "the rename was not saved: " << Query(all_sql).value_or("nothing");
  const std::string renamed = Query(all_sql).value_or("");
  EXPECT_NE(renamed.find(LettersHex(" " + kParty + "|")), std::string::npos) << "her first name lost its emoji: " << renamed;
  EXPECT_EQ(renamed.find("EFBFBD"), std::string::npos) << "a letter became U+FFFD: " << renamed;
  ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit());
}

// The account's signature, typed and pasted in the panel's dialog, is
// stored with its emoji. (The signature is kept in its NFKC form, so a
// mathematical letter is kept as the plain letter it is a style of.)
TEST_F(TypedLettersWindow, TheSignatureKeepsEveryLetterTypedOrPasted) {
  if (!pw::Installed("xclip")) GTEST_SKIP() << "xclip (Debian package xclip) is needed to paste";
  if (!OnOwnDisplay()) return;
  // Ирина 日本 🎉 typed, then 👨‍👩‍👧 𝔘 pasted after it.
  const std::string typed = "\xD0\x98\xD1\x80\xD0\xB8\xD0\xBD\xD0\xB0 \xE6\x97\xA5\xE6\x9C\xAC " + kParty + " ";
  pw::LettersOnKeys keys(typed);
  ASSERT_TRUE(keys.ok()) << "no spare keys for the letters to type";
  const fs::path family = home_ / "Photos/Family";
  pw::WritePhoto(family / "lake.jpg", 96, 72, kLettersGreen);
  ASSERT_NO_FATAL_FAILURE(RecordScannedAlbum(family, "Family"));
  ASSERT_NO_FATAL_FAILURE(SignUpAtService(kSignInWindowHandle, kSignInWindowPassword));
  ASSERT_NO_FATAL_FAILURE(Launch());
  std::optional<adapters::Image> browser =
      WaitForScreen("browser", [&](const adapters::Image& s) { return BrowserShown(s) && AccountButton(s); });
  ASSERT_TRUE(browser.has_value()) << "the album browser with the account button did not open";
  ASSERT_NO_FATAL_FAILURE(SignInFromPanel(*AccountButton(*browser), kSignInWindowHandle, kSignInWindowPassword));
  std::optional<pw::Box> panel;
  std::optional<adapters::Image> signed_in = WaitForScreen(
      "signed-in",
      [&](const adapters::Image& s) {
        std::optional<pw::Box> button = AccountButton(s);
        panel = button ? Popup(s, *button) : std::nullopt;
        return panel && BrowserShown(s) && TextLines(s, *panel).size() >= 4;
      },
      kSignInWait);
  ASSERT_TRUE(signed_in.has_value()) << "the account panel did not open on the account";
  // "Edit signature": the first row under the profile's header (line 2,
  // with "Sign out" at its end) with an action at its end.
  std::optional<pw::Point> edit;
  const std::vector<pw::Point> lines = TextLines(*signed_in, *panel);
  for (size_t line = 3; line < lines.size() && !edit; ++line) edit = LineEnd(*signed_in, *panel, line);
  ASSERT_TRUE(edit.has_value()) << "the panel has no Edit signature button";
  window_.Click(InWindow(*edit));
  std::vector<pw::Point> entries;
  ASSERT_TRUE(WaitForScreen("signature-dialog", [&](const adapters::Image& s) {
    entries = Entries(s);
    return entries.size() == 1;
  })) << "the signature dialog has no entry";
  window_.Click(InWindow(entries[0]));
  window_.Type(typed);
  ASSERT_NO_FATAL_FAILURE(Copy(kFamily + " " + kFrakturU));
  window_.Key("ctrl+v");
  window_.Key("Return");
  const std::string stored = typed + kFamily + " U";
  const std::string sql = "SELECT hex(value) FROM app_state WHERE key = 'account_signature'";
  EXPECT_TRUE(pw::WaitUntil([&] { return Query(sql) == LettersHex(stored); }))
      << "stored " << Query(sql).value_or("nothing") << ", typed " << LettersHex(stored);
  ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit());
}

}  // namespace
}  // namespace hollvane::app
