/*
 * Checks the exact texts that a scan and a rescan show the user. Most tests fill a ScanStats or a
 * RescanSummary by hand and compare the composed sentence as a whole, while the presenter itself
 * runs over two fakes whose outcome is set before each call. Two things outlive a single call: the
 * chosen language and what a FaceSearchNotice has already told. So a test that switches the
 * language returns to English at its end, and a case that expects the full face note starts with a
 * notice of its own.
 */
#include "services/desktop/features/scan_albums/model/scan_albums_presenter.h"

#include <gtest/gtest.h>

#include "core/data/adapters/db/db_adapter.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "services/desktop/shared/ui/toast.h"
#include "testing/db_fixtures.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::scan_albums {
namespace {

class ScanTexts : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, not before each one. A test that changes the
  // language must therefore set English again, or the tests after it compare against the wrong
  // texts.
  static void SetUpTestSuite() {
    testing::UseEnglishTexts();
  }
};

TEST_F(ScanTexts, OneAlbumsScan) {
  // The base of most cases below: the others copy it and change only what they are about, so a
  // difference in the text comes from those fields.
  usecases::ScanStats plain;
  plain.PhotosAdded = 12;
  plain.PhotosDetected = 5;
  plain.FacesFound = 7;
  usecases::ScanStats one_photo = plain;
  // One photo with no face on it: the word "photo" turns singular, and the faces part stays
  // although its count is 0, because a photo was searched.
  one_photo.PhotosDetected = 1;
  one_photo.FacesFound = 0;
  usecases::ScanStats busy = plain;
  // Unrecorded is not set here, so both errors count as unreadable files and show as "errors: 2".
  busy.Errors = 2;
  busy.PhotosMissing = 3;
  busy.PhotosMoved = 1;
  busy.ModelsMissing = true;
  busy.ModelsTrouble = usecases::FaceModelsTrouble::kRecognitionModel;
  usecases::ScanStats back{};
  back.PhotosReturned = 2;
  using adapters::SkippedName;
  usecases::ScanStats unnamed = plain;
  // Four names for one reason, one more than the text lists: three are shown and the fourth
  // becomes "and 1 more". Each name holds a single backslash, doubled only by the C++ literal.
  for (const char* name : {"a\\b.jpg", "2019/c\\d.jpg", "e\\f.jpg", "g\\h.jpg"}) {
    unnamed.LeftOut.Add(SkippedName::kBackslash, name);
  }
  usecases::ScanStats one_unnamed{};
  // The three escaped bytes are the UTF-8 form of U+FFFD, the replacement character, so the name
  // handed to the text can be shown although the reason is invalid UTF-8.
  one_unnamed.LeftOut.Add(SkippedName::kInvalidUtf8, "caf\xEF\xBF\xBD.jpg");
  one_unnamed.ModelsMissing = true;
  one_unnamed.ModelsTrouble = usecases::FaceModelsTrouble::kInstallation;
  usecases::ScanStats linked{};
  linked.PhotosAdded = 2;
  linked.LeftOut.Add(SkippedName::kLinkOutside, "out.jpg");
  // Copied before the other links are added, so `linked` keeps its single one. With the copy, the
  // list holds four links for three reasons; the text gives each reason its own part and joins the
  // two folder links under one count.
  usecases::ScanStats links = linked;
  links.LeftOut.Add(SkippedName::kLinkDangling, "gone.jpg");
  links.LeftOut.Add(SkippedName::kLinkFolder, "elsewhere");
  links.LeftOut.Add(SkippedName::kLinkFolder, "2019/more");
  usecases::ScanStats full = plain;
  full.Errors = 5;
  // The unrecorded photos are part of Errors: 3 of the 5 move to the opening sentence, and 5 - 3
  // leaves "errors: 2" for the unreadable files.
  full.Unrecorded = 3;
  // 13 is SQLite's code for a full database or disk (SQLITE_FULL). The expected text explains it
  // in its own words and does not quote the engine's message.
  full.UnrecordedCause = errors::Make(adapters::SqliteError{13, 13, "database or disk is full"});
  struct Case {
    const char* name;
    usecases::ScanStats stats;
    std::string want;
  };
  const Case cases[] = {
      {"plain", plain, "Done: +12 photos, faces found on 5 photos: 7"},
      {"one photo searched", one_photo, "Done: +12 photos, faces found on 1 photo: 0"},
      {"everything", busy,
       "Done: +12 photos, faces found on 5 photos: 7, errors: 2 · missing: 3, moved: 1 · faces not searched: the "
       "face recognition file is missing or damaged; run “bash scripts/setup.sh” again"},
      // No photo searched: nothing is said of faces.
      {"returned only", back, "Done: +0 photos · back: 2"},
      // The first few names, then how many more; each reason says why.
      {"names left out", unnamed,
       "Done: +12 photos, faces found on 5 photos: 7 · 4 files were left out because their names contain “\\”, "
       "which the library reads as a folder separator: a\\b.jpg, 2019/c\\d.jpg, e\\f.jpg and 1 more"},
      {"one name left out", one_unnamed,
       "Done: +0 photos · 1 file was left out because its name is not valid UTF-8 text: caf\xEF\xBF\xBD.jpg · faces "
       "not searched: the face detection files of this installation are missing or damaged, reinstall the "
       "application"},
      {"a link left out", linked,
       "Done: +2 photos · 1 link was left out because it leads outside the album: out.jpg"},
      {"links of each kind left out", links,
       "Done: +2 photos · 1 link was left out because it leads outside the album: out.jpg · 1 link was left out "
       "because it leads to nothing: gone.jpg · 2 links to folders were left out: scans do not follow links to "
       "folders: elsewhere, 2019/more"},
      // The library's own trouble comes first, in words; the unreadable
      // files are the rest of the errors.
      {"photos not recorded", full,
       "3 photos could not be recorded because the disk that holds the library is full; the next scan tries them "
       "again · Done: +12 photos, faces found on 5 photos: 7, errors: 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new notice for each case. With a shared one, "everything" would use up the full face note,
    // and "one name left out" would get only the short reminder. The argument true stands for a
    // build that can search faces.
    entities::face::FaceSearchNotice in_build(true);
    EXPECT_EQ(ScanDone(c.stats, in_build), c.want);
  }
}

// The scan that follows a restore finds the restored photos recorded
// already: it says they are in place, not "+0 photos"; one photo is one.
TEST_F(ScanTexts, AfterARestoreTheScanSaysTheRestoredFilesAreInPlace) {
  // PhotosAdded stays unset: the 107 in the text comes from the `restored` argument alone, while
  // the faces part still comes from these stats.
  usecases::ScanStats after{};
  after.PhotosDetected = 3;
  after.FacesFound = 4;
  usecases::ScanStats one{};
  one.PhotosAdded = 1;
  struct Case {
    const char* name;
    const char* language;
    usecases::ScanStats stats;
    int64_t restored;
    std::string want;
  };
  // The Russian counts pick the three plural forms: 21 takes the singular, as numbers ending in 1
  // do except those ending in 11, 3 takes the form for a few, and 107 the form for many. The
  // English cases cover one and many.
  const Case cases[] = {
      {"restored", "en", after, 107, "Done: 107 restored files are in place, faces found on 3 photos: 4"},
      {"one restored", "en", usecases::ScanStats{}, 1, "Done: 1 restored file is in place"},
      {"one added", "en", one, 0, "Done: +1 photo"},
      {"ru one", "ru", usecases::ScanStats{}, 21, "Готово: 21 восстановленный файл на месте"},
      {"ru few", "ru", usecases::ScanStats{}, 3, "Готово: 3 восстановленных файла на месте"},
      {"ru many", "ru", usecases::ScanStats{}, 107, "Готово: 107 восстановленных файлов на месте"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An assertion that stops the test, since comparing texts in a language that was not set would
    // only hide the real cause.
    ASSERT_TRUE(i18n::SetLanguage(c.language));
    entities::face::FaceSearchNotice in_build(true);
    EXPECT_EQ(ScanDone(c.stats, in_build, c.restored), c.want);
  }
  ASSERT_TRUE(i18n::SetLanguage("en"));
}

// A build without face search says so once, plainly and where to read why,
// and never advises a reinstall that would change nothing.
TEST_F(ScanTexts, ABuildWithoutFaceSearchSaysSoOnce) {
  // Shared by the three calls that follow, whose order matters: the first one spends the note and
  // the other two must stay silent about it. The argument false stands for a build without face
  // search.
  entities::face::FaceSearchNotice none(false);
  usecases::ScanStats needed;
  needed.PhotosAdded = 200;
  // ModelsTrouble is left alone: here the notice, and not the kind of trouble, decides which note
  // is given.
  needed.ModelsMissing = true;
  const std::string note =
      " · face detection is not part of this build (the README explains why, under “Face detection files”)";
  usecases::RescanSummary startup;
  startup.Albums = 1;
  startup.Added = 200;
  startup.ModelsMissing = true;
  EXPECT_EQ(RescanDone(startup, none), "Changes — new: +200" + note);
  EXPECT_EQ(ScanDone(needed, none), "Done: +200 photos");
  // ModelsMissing is still true, but the note has been told and no count is left, so the text is
  // empty. In a build with face search the same state would still give a line with the short
  // reminder.
  startup.Added = 0;
  EXPECT_EQ(RescanDone(startup, none), "") << "nothing else to tell";

  // The same rule with a scan as the first summary: either kind of summary can spend the note.
  entities::face::FaceSearchNotice fresh(false);
  EXPECT_EQ(ScanDone(needed, fresh), "Done: +200 photos" + note);
  EXPECT_EQ(ScanDone(needed, fresh), "Done: +200 photos");
}

// Which file kept faces off is told by the first summary of the run, in
// full: the recognition model with the one command that fetches it (never
// a reinstall, which would not bring it, nor a file of the source tree),
// the installation's own files with a reinstall. Later summaries only
// recall it. The run's screens learn of it from the first.
TEST_F(ScanTexts, MissingFaceFilesAreToldOnceAndThenRecalled) {
  usecases::ScanStats scan;
  scan.PhotosAdded = 3;
  scan.ModelsMissing = true;
  // No change is counted, so the rescan has a text only because of the face note, and it opens
  // with "nothing changed".
  usecases::RescanSummary rescan;
  rescan.Albums = 1;
  rescan.ModelsMissing = true;
  // `first` is the full text of a scan that speaks first; `later` is the text of a rescan that
  // follows it on the same notice.
  struct Case {
    const char* name;
    const char* language;
    usecases::FaceModelsTrouble trouble;
    std::string first, later;
  };
  const Case cases[] = {
      {"recognition model", "en", usecases::FaceModelsTrouble::kRecognitionModel,
       "Done: +3 photos · faces not searched: the face recognition file is missing or damaged; run “bash "
       "scripts/setup.sh” again",
       "Rescan finished, nothing changed · faces not searched: face detection files are missing"},
      {"installation", "en", usecases::FaceModelsTrouble::kInstallation,
       "Done: +3 photos · faces not searched: the face detection files of this installation are missing or "
       "damaged, reinstall the application",
       "Rescan finished, nothing changed · faces not searched: face detection files are missing"},
      {"ru recognition model", "ru", usecases::FaceModelsTrouble::kRecognitionModel,
       "Готово: +3 фото · лица не искали: файла распознавания лиц нет или он повреждён; снова выполните «bash "
       "scripts/setup.sh»",
       "Повторное сканирование завершено, ничего не изменилось · лица не искали: нет файлов распознавания лиц"},
      {"uk recognition model", "uk", usecases::FaceModelsTrouble::kRecognitionModel,
       "Готово: +3 фото · обличчя не шукали: файлу розпізнавання облич немає або його пошкоджено; знову виконайте "
       "«bash scripts/setup.sh»",
       "Повторне сканування завершено, нічого не змінилося · обличчя не шукали: немає файлів розпізнавання облич"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(i18n::SetLanguage(c.language));
    // Both summaries get the same trouble, because the texts of the two are compared for one and
    // the same cause.
    scan.ModelsTrouble = rescan.ModelsTrouble = c.trouble;
    entities::face::FaceSearchNotice notice(true);
    // The order of these three checks is part of the test: the scan tells the note in full and
    // leaves the trouble in the notice, Trouble() then reports it, and the rescan after that only
    // recalls it.
    EXPECT_EQ(ScanDone(scan, notice), c.first);
    EXPECT_EQ(notice.Trouble(), c.trouble);
    EXPECT_EQ(RescanDone(rescan, notice), c.later);
    // The start-up rescan may be the first summary of the run.
    entities::face::FaceSearchNotice at_start(true);
    // Cuts the note out of the scan's text, starting at its only separator and keeping it. Put
    // behind the opening of `later`, this gives "Rescan finished, nothing changed" followed by the
    // full note, which is what a rescan must say when it speaks first.
    const std::string first_note = c.first.substr(c.first.find(" · "));
    EXPECT_EQ(RescanDone(rescan, at_start), c.later.substr(0, c.later.find(" · ")) + first_note);
  }
  ASSERT_TRUE(i18n::SetLanguage("en"));

  // A build that pins no digest for one of the files never searches faces:
  // it is told so once, as a build without face detection.
  entities::face::FaceSearchNotice notice(true);
  // The notice itself was made for a build with face search, so this value alone must lead to the
  // note about the build.
  scan.ModelsTrouble = usecases::FaceModelsTrouble::kNotInBuild;
  EXPECT_EQ(ScanDone(scan, notice),
            "Done: +3 photos · face detection is not part of this build (the README explains why, under “Face "
            "detection files”)");
  // Nothing is recalled here, unlike with a missing file, where each later summary keeps a short
  // reminder.
  EXPECT_EQ(ScanDone(scan, notice), "Done: +3 photos");
}

// The first summary of a run without the recognition model tells the
// command that fetches it; a toast of two lines shows it whole in every
// language, after the longest opening a scan gives it.
TEST_F(ScanTexts, TheRecognitionModelsNoteFitsItsToast) {
  testing::KitHarness h(ImVec2(1100, 700));
  ui::Toast toast;
  // The content draws the toast in an area as wide as the window, so the line breaks checked below
  // are those of an 1100 pixel width.
  h.Content = [&] { toast.Draw(ImVec2(0, 40), ImVec2(1100, 700)); };
  h.Frame();
  usecases::ScanStats scan;
  // A count of five digits makes the opening long, which leaves less room for the note behind it.
  scan.PhotosAdded = 12345;
  scan.ModelsMissing = true;
  scan.ModelsTrouble = usecases::FaceModelsTrouble::kRecognitionModel;
  for (const char* language : {"en", "ru", "uk"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(i18n::SetLanguage(language));
    // A new notice per language. Otherwise only the English round would get the full note, and the
    // command would be absent from the other two.
    entities::face::FaceSearchNotice notice(true);
    toast.ShowInfo(ScanDone(scan, notice));
    // The toast has to be drawn with the new text before its lines are read.
    h.Frame();
    // back() on an empty list is undefined, so the test stops here if nothing was laid out.
    ASSERT_FALSE(toast.Lines().empty());
    // The command stands near the end of the note, so the last line is where a text that is too
    // long would lose it. The check for the ellipsis (U+2026) also catches a cut behind the
    // command.
    const std::string& last = toast.Lines().back();
    EXPECT_NE(last.find("bash scripts/setup.sh"), std::string::npos) << last;
    EXPECT_FALSE(last.ends_with("\u2026")) << "cut: " << last;
  }
  ASSERT_TRUE(i18n::SetLanguage("en"));
}

TEST_F(ScanTexts, StartUpRescanSummary) {
  // Builds the summary of a rescan over two albums and applies one change to it, so each case
  // shows only the fields it is about. Without a change the text is empty even though albums were
  // scanned.
  auto with = [](auto change) {
    usecases::RescanSummary r;
    r.Albums = 2;
    change(r);
    return r;
  };
  struct Case {
    const char* name;
    usecases::RescanSummary summary;
    std::string want;
  };
  const Case cases[] = {
      {"nothing", with([](auto&) {}), ""},
      {"four new", with([](auto& r) { r.Added = 4; }), "Changes — new: +4"},
      {"two back", with([](auto& r) { r.Returned = 2; }), "Changes — back: 2"},
      {"one failed", with([](auto& r) { r.Failed = {"Summer"}; }),
       "Rescan finished, nothing changed · failed: “Summer”"},
      {"one failed for the library's disk", with([](auto& r) {
         r.Failed = {"Summer"};
         // With a cause that can be put into words, the reason follows the name of the failed
         // album; the case before this one has no cause and ends at the name.
         r.FirstError = errors::Make(adapters::SqliteError{13, 13, "database or disk is full"});
       }),
       "Rescan finished, nothing changed · failed: “Summer”, because the disk that holds the library is full"},
      {"everything", with([](auto& r) {
         // The counts 1, 2, 3 and 4 all differ, so a text that mixed up two of the fields would
         // not match.
         r.Added = 1;
         r.Missing = 2;
         r.Moved = 3;
         r.Errors = 4;
         r.Failed = {"A", "B"};
         r.ModelsMissing = true;
         r.ModelsTrouble = usecases::FaceModelsTrouble::kRecognitionModel;
         // The name is spelled with a plain e and a combining acute accent (U+0301), which looks
         // the same as the single letter é. The text must give the name back in this very
         // spelling.
         r.LeftOut.Add(adapters::SkippedName::kAmbiguous, "Summer/cafe\u0301.jpg");
       }),
       "Changes — new: +1, missing: 2, moved: 3 · read errors: 4 · failed: “A”, “B” · 1 file was left out because "
       "another name in its folder reads the same: Summer/cafe\u0301.jpg · faces not searched: the face "
       "recognition file is missing or damaged; run “bash scripts/setup.sh” again"},
      {"names left out only", with([](auto& r) { r.LeftOut.Add(adapters::SkippedName::kBackslash, "a\\b.jpg"); }),
       "Rescan finished, nothing changed · 1 file was left out because its name contains “\\”, which the library "
       "reads as a folder separator: a\\b.jpg"},
      {"photos not recorded", with([](auto& r) {
         r.Errors = 7;
         // All 7 errors are unrecorded photos, so 7 - 7 leaves no "read errors" part. The cause,
         // 11, is SQLite's code for a malformed database (SQLITE_CORRUPT).
         r.Unrecorded = 7;
         r.UnrecordedCause = errors::Make(adapters::SqliteError{11, 11, "database disk image is malformed"});
       }),
       "7 photos could not be recorded because the library database is damaged; the next scan tries them again · "
       "Rescan finished, nothing changed"},
      {"models missing only", with([](auto& r) {
         r.ModelsMissing = true;
         r.ModelsTrouble = usecases::FaceModelsTrouble::kInstallation;
       }),
       "Rescan finished, nothing changed · faces not searched: the face detection files of this installation are "
       "missing or damaged, reinstall the application"},
      {"links left out only", with([](auto& r) {
         r.LeftOut.Add(adapters::SkippedName::kLinkOutside, "a.jpg");
         // A second link for the same reason: one part with the count 2, the plural wording and
         // both names in the order they were added.
         r.LeftOut.Add(adapters::SkippedName::kLinkOutside, "b.jpg");
       }),
       "Rescan finished, nothing changed · 2 links were left out because they lead outside the album: a.jpg, b.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh notice again, because both "everything" and "models missing only" expect the note in
    // full.
    entities::face::FaceSearchNotice in_build(true);
    EXPECT_EQ(RescanDone(c.summary, in_build), c.want);
  }
}

// A scan that touches no files: it ignores its arguments, reports no progress and returns whatever
// the test has put into `out`.
class FakeScan final : public usecases::IAlbumScanUseCase {
 public:
  usecases::ScanOutcome out{};
  usecases::ScanOutcome Execute(const Context&, const models::AlbumInfo&, const usecases::ScanProgressFunc&) override {
    return out;
  }
};

// A rescan that returns `out` as the test set it and notes whether the presenter handed it a
// callback.
class FakeRescan final : public usecases::IAlbumRescanAllUseCase {
 public:
  usecases::RescanOutcome out{};
  // Starts as true, so the later check for false can pass only after Execute has really run.
  bool got_callbacks = true;
  usecases::RescanOutcome Execute(const Context&, const usecases::OnAlbumFunc& on_album,
                                  const usecases::ProgressForFunc& progress_for) override {
    // An empty function object converts to false, so the result is false only when both callbacks
    // are empty.
    got_callbacks = on_album || progress_for;
    return out;
  }
};

TEST_F(ScanTexts, FailuresBecomeTextsAndLogRecords) {
  auto scan = std::make_shared<FakeScan>();
  auto rescan = std::make_shared<FakeRescan>();
  testing::DbTestLog log;
  // The presenter shares the two fakes with the test, so changing `out` between calls changes what
  // the next call meets.
  ScanAlbumsPresenter p(scan, rescan, log.logger());

  scan->out.Err = errors::New("permission denied");
  models::AlbumInfo album;
  album.Path = "/photos/Summer";
  EXPECT_EQ(p.Scan(Context::Background(), album, {}), "Scan failed: permission denied");
  auto scan_record = log.Find("scan");
  // Stops the test when there is no record, as the next line reads through the result.
  ASSERT_TRUE(scan_record);
  EXPECT_EQ(scan_record->value["album"], "/photos/Summer");

  rescan->out.Err = errors::New("database is locked");
  RescanAllResult all = p.RescanAll(Context::Background(), {}, {});
  ASSERT_TRUE(all.Err);
  EXPECT_EQ(all.Err.Message(), "database is locked");
  EXPECT_EQ(all.Text, "Rescan failed: database is locked");
  EXPECT_FALSE(rescan->got_callbacks) << "the start-up passes neither callback";
  EXPECT_TRUE(log.Find("rescan all"));
  // A quit mid-rescan is no failure: nothing at error level, which would
  // become a diagnostic event.
  rescan->out.Err = errors::Wrap(context_errors::ErrCanceled, "scan Summer");
  // The caller still gets the error of a canceled rescan; only the log treats it differently. The
  // cancellation is wrapped in another message here, so it has to be recognized inside the chain.
  EXPECT_TRUE(p.RescanAll(Context::Background(), {}, {}).Err);
  auto stopped = log.Find("rescan all stopped");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->level, "INFO");
  int errors_logged = 0;
  // Each comparison adds 0 or 1. The count covers the log from the start of the test: "permission
  // denied" and "database is locked" make 2, and a cancellation logged as an error would make 3.
  // It is taken before the loop below, which causes further failures.
  for (const auto& r : log.Records()) errors_logged += r.level == "ERROR";
  EXPECT_EQ(errors_logged, 2) << "the scan's and the first rescan's";

  // The library's own trouble is told in words: the engine's text names a
  // statement or a connection string, which tells the user nothing.
  struct Trouble {
    Error err;
    const char* words;
  };
  // The codes are SQLite's for a full disk (13), a malformed database (11) and a read-only one
  // (8). The first two errors are wrapped in a path and a statement or connection string, and
  // since the whole text is compared, none of that may show up in it.
  const Trouble troubles[] = {
      {errors::Wrap(errors::Make(adapters::SqliteError{13, 13, "database or disk is full"}),
                    "library database /home/u/hollvane.db: UPDATE albums SET scanned_at = ? WHERE id = ?"),
       "the disk is full"},
      {errors::Wrap(errors::Make(adapters::SqliteError{11, 11, "database disk image is malformed"}),
                    "migrate file:/home/u/hollvane.db?_fk=1"),
       "the library database is damaged"},
      {errors::Make(adapters::SqliteError{8, 8, "attempt to write a readonly database"}),
       "the library database cannot be written"},
  };
  for (const Trouble& t : troubles) {
    SCOPED_TRACE(t.words);
    // The same error goes through both calls, which must use the same words and differ only in
    // their opening.
    scan->out.Err = t.err;
    EXPECT_EQ(p.Scan(Context::Background(), album, {}), std::string("Scan failed: ") + t.words);
    rescan->out.Err = t.err;
    EXPECT_EQ(p.RescanAll(Context::Background(), {}, {}).Text, std::string("Rescan failed: ") + t.words);
  }

  // Replaces the whole outcome, because the loop has left its last error in it and the rescan
  // would otherwise still fail.
  rescan->out = usecases::RescanOutcome{};
  rescan->out.Summary.Added = 4;
  RescanAllResult ok = p.RescanAll(Context::Background(), {}, {});
  EXPECT_FALSE(ok.Err);
  EXPECT_EQ(ok.Text, "Changes — new: +4");
}

TEST(ScanProgressFraction, ProcessedOverTotal) {
  usecases::ScanProgress p;
  // Nothing is counted yet, so the result must be a plain 0; dividing zero by zero would give NaN,
  // which is equal to nothing.
  EXPECT_EQ(ScanAlbumsPresenter::Progress(p), 0);
  p.Total = 8;
  p.Processed = 2;
  // 2 of 8 is a quarter; a division in integers would give 0.
  EXPECT_DOUBLE_EQ(ScanAlbumsPresenter::Progress(p), 0.25);
}

}  // namespace
}  // namespace hollvane::features::scan_albums
