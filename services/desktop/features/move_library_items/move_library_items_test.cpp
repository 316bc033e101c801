/*
 * Drives the move dialog through its presenter and the real use cases against a temporary library,
 * then checks what it shows, reports and logs and what the run leaves behind. The fixture puts
 * background runs on threads it owns, and the stepped use cases can hold such a thread at each
 * stage it reports. The test thread acts as the UI thread: it pumps the loop until a stage or
 * result has come through, inspects the dialog, and lets the run go on. The stepper starts open,
 * so tests that inspect single stages call Hold before Start.
 */
#include "services/desktop/features/move_library_items/move_library_items.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/data/adapters/log/log_handlers.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "services/desktop/shared/ui/translate.h"
#include "testing/move_items_fixtures.h"
#include "testing/temp_dir.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::move_library_items {
namespace {

namespace fsys = std::filesystem;
using hollvane::testing::FaultFsAdapter;
using hollvane::testing::MoveLibrary;
using usecases::LibraryMoveProgress;
using usecases::LibraryMoveResult;

// Holds the run's background task at each stage it reports until the test
// lets it go on, so the dialog can be seen (and poked) in every stage.
class Stepper {
 public:
  // Blocks the calling background thread until as many stages have been allowed as have arrived.
  // After two arrivals and one Allow, 1 >= 2 is false and the thread waits; the second Allow lets
  // it through. Waiting releases the mutex, so the test can still call Arrived and Allow
  // meanwhile.
  void Arrive(const std::string& stage) {
    std::unique_lock lock(mu_);
    arrived_.push_back(stage);
    cv_.notify_all();
    cv_.wait(lock, [&] { return free_ || allowed_ >= arrived_.size(); });
  }
  // Permits are counted, not handed to a waiting thread, so one given early is kept and lets the
  // next stage pass at once.
  void Allow() {
    std::lock_guard lock(mu_);
    ++allowed_;
    cv_.notify_all();
  }
  // From now on nothing waits.
  void Free() {
    std::lock_guard lock(mu_);
    free_ = true;
    cv_.notify_all();
  }
  // Stages that passed while free are counted as arrived but used no permit, so call this before
  // the first run. After three free stages, the next one would need four calls of Allow to pass.
  void Hold() {
    std::lock_guard lock(mu_);
    free_ = false;
  }
  // Counts over the stepper's whole life, not per run; a test with several runs must take a
  // baseline first.
  size_t Arrived() const {
    std::lock_guard lock(mu_);
    return arrived_.size();
  }

  // Folds the callbacks into one that runs them first and blocks last. In the other order the
  // dialog would hear of a stage only after the test had allowed it, and no stage could be
  // inspected while held. The callback keeps a bare pointer to the stepper, which must therefore
  // outlive the run.
  LibraryMoveProgress Wrap(const LibraryMoveProgress& progress) {
    return {[this, progress](const std::string& stage) {
      for (const auto& f : progress) {
        if (f) f(stage);
      }
      Arrive(stage);
    }};
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> arrived_;
  size_t allowed_ = 0;
  bool free_ = true;
};

// The real use cases, with the progress going through the stepper.
class SteppedPrepare final : public usecases::ILibraryItemMovePrepareUseCase {
 public:
  SteppedPrepare(usecases::LibraryMoveDeps deps, Stepper* s) : real_(std::move(deps)), s_(s) {}
  Result<usecases::LibraryMove> Execute(const Context& ctx, const models::LibraryItem& item,
                                        const models::AlbumFolderInfo& destination, int64_t revision,
                                        const LibraryMoveProgress& progress) override {
    return real_.Execute(ctx, item, destination, revision, s_->Wrap(progress));
  }

 private:
  usecases::LibraryItemMovePrepareUseCase real_;
  Stepper* s_;
};

class SteppedMove final : public usecases::ILibraryItemMoveUseCase {
 public:
  SteppedMove(usecases::LibraryMoveDeps deps, Stepper* s) : real_(std::move(deps)), s_(s) {}
  usecases::LibraryMoveOutcome Execute(const Context& ctx, const usecases::LibraryMove& move,
                                       const LibraryMoveProgress& progress) override {
    return real_.Execute(ctx, move, s_->Wrap(progress));
  }

 private:
  usecases::LibraryItemMoveUseCase real_;
  Stepper* s_;
};

// Also counts its runs, so a test can tell that Retry reconciled the old move and did not start a
// new one.
class SteppedRecover final : public usecases::ILibraryItemMoveRecoverUseCase {
 public:
  SteppedRecover(usecases::LibraryMoveDeps deps, Stepper* s) : real_(std::move(deps)), s_(s) {}
  usecases::LibraryMoveOutcome Execute(const Context& ctx, const std::string& id,
                                       const LibraryMoveProgress& progress) override {
    ++calls;
    return real_.Execute(ctx, id, s_->Wrap(progress));
  }
  // Raised on the background thread and read on the test thread, hence atomic.
  std::atomic<int> calls{0};

 private:
  usecases::LibraryItemMoveRecoverUseCase real_;
  Stepper* s_;
};

class MoveDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseEnglishTexts();
  }
  // Each background task gets a thread kept in threads_, so the vector's size tells how many runs
  // were started, and the threads can be joined.
  void SetUp() override {
    starter_.emplace([this](std::function<void()> task) { threads_.emplace_back(std::move(task)); });
  }
  // The order matters: a thread held at a stage would never finish, so the stepper is opened
  // before the joins. The joins come before the members are destroyed, because the runs use the
  // stepper and destroying a joinable std::thread ends the process.
  void TearDown() override {
    stepper_.Free();
    for (auto& t : threads_) t.join();
    starter_.reset();
  }

  // The dialog over the real presenter; the move (only) runs on `move_disk`
  // and `move_journal` when given.
  void Build(std::shared_ptr<adapters::IFsAdapter> move_disk = nullptr,
             std::shared_ptr<repositories::ILibraryMoveRepository> move_journal = nullptr) {
    // Recovery and preparation get the plain dependencies, so a fault given for the move does not
    // also hit the retry that reconciles it.
    recover_ = std::make_shared<SteppedRecover>(lib_.Deps(), &stepper_);
    auto albums = std::make_shared<repositories::AlbumRepository>(lib_.checked(), lib_.checked(),
                                                                  std::make_shared<adapters::TimeAdapter>());
    presenter_ = NewMoveLibraryItemsPresenter(std::make_shared<SteppedPrepare>(lib_.Deps(), &stepper_),
                                              std::make_shared<SteppedMove>(lib_.Deps(move_disk, move_journal), &stepper_),
                                              recover_, albums, lib_.moves());
    auto log = std::make_shared<adapters::LoggerAdapter>(
        std::make_shared<adapters::LogRecordHandler>([this](const Context&, const models::LogRecord& r) {
          // Message and JSON attributes go into one string, so tests can match the start for the
          // message and search the rest for fields.
          logged_.push_back(r.message + " " + adapters::JsonLogHandler::Format(r, r.attrs));
          return Error();
        }));
    dialog_ = NewMoveLibraryItems(presenter_, &h_.Canvas(), log);
    dialog_->OnStateChanged = [this](const std::string& s) { states_.push_back(s); };
    dialog_->OnSettled = [this](const MoveRequest& r, const LibraryMoveResult& res) {
      settled_requests_.push_back(r);
      settled_.push_back(res);
    };
  }
  // Builds the request the way the presenter does and then sets the destination. ASSERT macros
  // cannot be used in a function that returns a value, so a failed request is recorded with EXPECT
  // and an empty one is returned.
  MoveRequest Req(const models::LibraryItem& item, const std::string& dest) {
    auto r = presenter_->Request(Context(), item);
    EXPECT_TRUE(r.ok());
    MoveRequest out = r.ok() ? r.value() : MoveRequest{};
    out.Destination = lib_.Destination(dest);
    return out;
  }
  // Runs the UI loop and draws frames until `done` holds; false when it
  // never does (a generous limit against hangs, not a speed check).
  bool Pump(const std::function<bool()>& done) {
    // 20000 rounds with a sleep of 1 ms each give a run at least 20 seconds before the wait fails.
    for (int i = 0; i < 20000; ++i) {
      // Stages and results posted by the background thread are handled here, on the test thread,
      // so the vectors filled by the dialog's callbacks need no lock.
      h_.Loop().Advance(std::chrono::milliseconds(0));
      h_.Frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  // The count runs over the whole test: after a first run has settled, wait for its retry with 2.
  bool Settled(size_t n) {
    return Pump([&] { return settled_.size() >= n; });
  }
  // Both conditions are needed. The arrival count rises on the background thread before the posted
  // stage is drawn, and stage names repeat within a run, so neither the count nor the name alone
  // says that the dialog shows this step.
  bool AtStage(size_t arrived, const std::string& stage) {
    return Pump([&] { return stepper_.Arrived() == arrived && dialog_->State() == stage; });
  }
  // Disabled buttons are marked, so one comparison checks order, caption and availability.
  std::vector<std::string> Captions() {
    std::vector<std::string> out;
    for (const auto& b : dialog_->Dialog().Buttons()) out.push_back(b->text + (b->disabled ? " (off)" : ""));
    return out;
  }
  // A failed assertion here leaves only this helper, not the calling test. It returns right after
  // the callback because the tap may change the dialog's buttons while the loop is still over
  // them.
  void Tap(const std::string& caption) {
    for (const auto& b : dialog_->Dialog().Buttons()) {
      if (b->text == caption) {
        ASSERT_FALSE(b->disabled) << caption;
        b->on_tapped();
        return;
      }
    }
    ADD_FAILURE() << "no button " << caption;
  }

  // Declared before dialog_ and so destroyed after it, as the dialog needs its overlay stack for
  // its whole life.
  testing::KitHarness h_{ImVec2(1200, 800)};
  hollvane::testing::TempDir tmp_;
  // Built from the path of tmp_, which must stay declared above it.
  MoveLibrary lib_{tmp_.str(), true};
  Stepper stepper_;
  std::shared_ptr<SteppedRecover> recover_;
  std::shared_ptr<MoveLibraryItemsPresenter> presenter_;
  std::shared_ptr<MoveLibraryItems> dialog_;
  std::vector<std::thread> threads_;
  std::vector<std::string> states_;
  std::vector<std::string> logged_;
  std::vector<MoveRequest> settled_requests_;
  std::vector<LibraryMoveResult> settled_;
  std::optional<testing::BackgroundStarterSwap> starter_;
};

TEST_F(MoveDialog, FolderMoveShowsEveryStageAndCommittingCannotBeStopped) {
  Build();
  stepper_.Hold();
  // Start shows "checking" at once, before the background thread has reported anything; the stages
  // reported by the run follow from "waiting".
  dialog_->Start(Req(lib_.Folder("trip"), "archive"));
  EXPECT_TRUE(dialog_->Busy());
  EXPECT_EQ(dialog_->State(), "checking");
  EXPECT_EQ(dialog_->Dialog().Title(), "Moving folder");
  EXPECT_EQ(dialog_->Heading(), "trip");
  EXPECT_EQ(dialog_->PathLabels(), (std::vector<std::string>{"From", "To"}));
  EXPECT_EQ(dialog_->Message(), "Checking source and destination…");
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Cancel"}));

  const std::vector<std::string> stages = {"waiting", "checking", "waiting", "preparing", "committing"};
  for (size_t i = 0; i < stages.size(); ++i) {
    SCOPED_TRACE(stages[i]);
    ASSERT_TRUE(AtStage(i + 1, stages[i]));
    if (stages[i] == "committing") {
      EXPECT_EQ(Captions(), (std::vector<std::string>{"Cancel (off)"}));
      // Tries each way to stop: the key through the window, then the dialog's own Escape and
      // Close.
      h_.Escape();
      dialog_->Escape();
      dialog_->Close();
      EXPECT_EQ(dialog_->State(), "committing") << "files are moving: no stop any more";
      EXPECT_TRUE(dialog_->Dialog().Visible());
    }
    stepper_.Allow();
  }
  ASSERT_TRUE(Settled(1));
  // The first "checking" comes from Start and the other five from the run. Hiding the dialog adds
  // no entry, although State is empty afterwards.
  EXPECT_EQ(states_, (std::vector<std::string>{"checking", "waiting", "checking", "waiting", "preparing", "committing"}));
  EXPECT_TRUE(settled_[0].Complete);
  EXPECT_EQ(settled_requests_[0].OperationID, settled_[0].OperationID) << "the request carries the prepared id";
  EXPECT_FALSE(settled_[0].OperationID.empty());
  EXPECT_FALSE(dialog_->Dialog().Visible());
  EXPECT_EQ(dialog_->State(), "");
  EXPECT_FALSE(dialog_->Busy());
  EXPECT_TRUE(logged_.empty());
  EXPECT_TRUE(lib_.ExpectConsistent("archive/trip"));
}

TEST_F(MoveDialog, PreparingTextsNameTheFolderScopeOnlyForFolders) {
  struct Case {
    std::string rel;
    bool folder;
    std::string title;
    std::vector<std::string> notes;
  } cases[] = {
      {"other.jpg", false, "Moving photo", {"Moving files on disk. Annotations will be preserved."}},
      {"trip", true, "Moving folder",
       {"Moving files on disk. Annotations will be preserved.",
        "The entire folder moves, including subfolders and other file types."}},
  };
  Build();
  stepper_.Hold();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    // The second case starts with the five arrivals of the first already counted, so its stages
    // are numbers 6 to 10.
    const size_t before = stepper_.Arrived();
    dialog_->Start(Req(c.folder ? lib_.Folder(c.rel) : lib_.Photo(c.rel), "archive"));
    EXPECT_EQ(dialog_->Dialog().Title(), c.title);
    EXPECT_TRUE(dialog_->Notes().empty());
    // Passes waiting, checking and waiting by count alone; the fourth stage is the first one whose
    // texts matter here.
    for (size_t i = 1; i <= 3; ++i) {
      ASSERT_TRUE(Pump([&] { return stepper_.Arrived() == before + i; }));
      stepper_.Allow();
    }
    ASSERT_TRUE(AtStage(before + 4, "preparing"));
    EXPECT_EQ(dialog_->Message(), "Preparing the move…");
    EXPECT_EQ(dialog_->Notes(), c.notes);
    h_.Frames(2);
    stepper_.Allow();
    ASSERT_TRUE(AtStage(before + 5, "committing"));
    EXPECT_EQ(dialog_->Notes(),
              (std::vector<std::string>{"Updating files and the library. Please wait; cancellation is unavailable."}));
    stepper_.Allow();
    // The argument is computed before the wait begins, and results are delivered only while
    // pumping, so this waits for exactly one more result.
    ASSERT_TRUE(Settled(settled_.size() + 1));
    EXPECT_TRUE(settled_.back().Complete);
  }
}

TEST_F(MoveDialog, StopWhileCheckingShowsStoppingAndTheCancelledRunClosesSilently) {
  Build();
  stepper_.Hold();
  dialog_->Start(Req(lib_.Folder("trip"), "archive"));
  ASSERT_TRUE(AtStage(1, "waiting"));
  // The thread is held inside its first stage, so the stop request arrives while the run is
  // certainly still under way. The dialog stays up as "stopping" until the run has really ended.
  h_.Escape();
  EXPECT_EQ(dialog_->State(), "stopping");
  EXPECT_EQ(dialog_->Message(), "Stopping…");
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Cancel (off)"}));
  dialog_->Close();
  EXPECT_EQ(dialog_->State(), "stopping");
  stepper_.Free();
  ASSERT_TRUE(Settled(1));
  EXPECT_EQ(states_, (std::vector<std::string>{"checking", "waiting", "stopping"})) << "no stage after the stop";
  // A cancelled run still settles, with every flag false; the reason is kept in Failure but is
  // neither shown nor logged.
  EXPECT_EQ(settled_[0], LibraryMoveResult{});
  EXPECT_TRUE(errors::Is(dialog_->Failure(), context_errors::ErrCanceled)) << dialog_->Failure().Message();
  EXPECT_FALSE(dialog_->Dialog().Visible());
  EXPECT_EQ(dialog_->State(), "");
  EXPECT_TRUE(logged_.empty());
  // False is the answer expected where nothing has moved; the completed folder moves expect true.
  EXPECT_FALSE(lib_.ExpectConsistent());
}

TEST_F(MoveDialog, MoveIntoItsOwnFolderEndsUnchangedAndClosesWithoutAMessage) {
  Build();
  // The folder already lies directly in "trip", so there is nothing to do, which must count as
  // neither a failure nor a completed move.
  dialog_->Start(Req(lib_.Folder("trip/day1"), "trip"));
  ASSERT_TRUE(Settled(1));
  EXPECT_TRUE(settled_[0].Unchanged);
  EXPECT_FALSE(settled_[0].Complete);
  EXPECT_FALSE(dialog_->Dialog().Visible());
  EXPECT_EQ(states_.front(), "checking");
  for (const auto& s : states_) EXPECT_NE(s, "error");
  EXPECT_TRUE(logged_.empty());
  EXPECT_FALSE(lib_.ExpectConsistent());
}

TEST_F(MoveDialog, FailedMoveShowsTheMappedErrorAndRetryRunsTheSameRequest) {
  // Only a database row takes the name at the destination; deleting that row later is enough for
  // the retry to succeed.
  lib_.rows().Photo(lib_.album(), "archive/map.png", "h:other-map");
  Build();
  dialog_->Start(Req(lib_.Photo("trip/map.png"), "archive"));
  EXPECT_EQ(dialog_->Dialog().Title(), "Moving photo");
  ASSERT_TRUE(Settled(1));
  EXPECT_EQ(dialog_->State(), "error");
  EXPECT_EQ(dialog_->Dialog().Title(), "Could not move");
  EXPECT_EQ(dialog_->Message(), "This name is already in use at the destination. Nothing will be replaced or merged.");
  EXPECT_EQ(dialog_->Notes(),
            (std::vector<std::string>{"Nothing has changed. The source is still at its original location."}));
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Close", "Retry"}));
  EXPECT_EQ(settled_[0], LibraryMoveResult{});
  ASSERT_EQ(logged_.size(), 1u);
  // rfind with position 0 finds a match only at the very start, so a result of 0 means "starts
  // with".
  EXPECT_EQ(logged_[0].rfind("move library item ", 0), 0u) << logged_[0];
  // The operation is empty because the run failed before the request had an id.
  for (const std::string& part : {"\"album\":" + std::to_string(lib_.album()), std::string("\"operation\":\"\""),
                                 std::string("occupied")}) {
    EXPECT_NE(logged_[0].find(part), std::string::npos) << part << " in " << logged_[0];
  }
  h_.Frames(2);

  // The name is free again: the same request goes through.
  lib_.rows().Exec("DELETE FROM photos WHERE rel_path = 'archive/map.png'");
  Tap("Retry");
  // With no pending operation, Retry repeats the whole run from "checking"; a retry of an
  // interrupted move begins with "waiting" instead.
  EXPECT_EQ(dialog_->State(), "checking");
  ASSERT_TRUE(Settled(2));
  EXPECT_TRUE(settled_[1].Complete);
  EXPECT_EQ(settled_requests_[1].Source.RelPath.str(), "trip/map.png");
  EXPECT_FALSE(dialog_->Dialog().Visible());
  EXPECT_TRUE(fsys::exists(lib_.root() + "/archive/map.png"));
  EXPECT_EQ(lib_.rows().Int("SELECT count(*) FROM photos WHERE rel_path = 'archive/map.png'"), 1);
}

TEST_F(MoveDialog, InterruptedMoveShowsPartialAndRetryReconcilesIt) {
  // Only the move's journal fails to finish, so the files are moved while the entry stays open;
  // recovery works on the normal journal and can complete it.
  Build(nullptr, std::make_shared<hollvane::testing::FinishFailsMoveRepository>(lib_.moves()));
  dialog_->Start(Req(lib_.Folder("trip"), "archive"));
  ASSERT_TRUE(Settled(1));
  ASSERT_TRUE(settled_[0].Pending);
  EXPECT_TRUE(settled_[0].FilesAtDestination);
  EXPECT_EQ(dialog_->State(), "partial");
  EXPECT_EQ(dialog_->Dialog().Title(), "Finish the interrupted move");
  EXPECT_EQ(dialog_->PathLabels(), (std::vector<std::string>{"Original location", "Files are now at"}));
  EXPECT_EQ(dialog_->Message(), "Files have moved to the destination, but the library update is unfinished. Retry "
                                "to reconcile this operation.");
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Close", "Retry"}));
  // Taken from the settled request, since this id must link the log entry, the retry and its
  // result.
  const std::string id = settled_requests_[0].OperationID;
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0].rfind("pending library move ", 0), 0u) << logged_[0];
  EXPECT_NE(logged_[0].find("\"operation\":\"" + id + "\""), std::string::npos) << logged_[0];
  h_.Frames(2);

  Tap("Retry");
  EXPECT_EQ(dialog_->State(), "waiting");
  ASSERT_TRUE(Settled(2));
  EXPECT_EQ(recover_->calls, 1);
  EXPECT_TRUE(settled_[1].Complete);
  EXPECT_EQ(settled_[1].OperationID, id);
  EXPECT_FALSE(dialog_->Dialog().Visible());
  EXPECT_TRUE(lib_.ExpectConsistent("archive/trip"));
}

// Whatever point the process dies at, the dialog shows what the run left:
// an unfinished journal asks for reconciliation, anything else an error or
// nothing.
TEST_F(MoveDialog, EveryInterruptionShowsTheStateOfWhatItLeft) {
  // The fixture's library only serves to list the points; each pass interrupts a move in a fresh
  // library, so no pass sees what an earlier one left.
  const auto points = hollvane::testing::MovePoints(lib_.Folder("trip"), "archive");
  // Guards against a short or empty list, with which the loop would prove little or nothing.
  ASSERT_GT(points.size(), 10u);
  std::set<std::string> seen;
  for (size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE("stop at " + points[i]);
    hollvane::testing::TempDir tmp;
    MoveLibrary lib(tmp.str(), true);
    auto fault = hollvane::testing::NewMoveFaultAdapter();
    // The index in the list is also the number of the operation at which the adapter stops.
    fault->FailAt(i, FaultFsAdapter::Mode::kStop);
    auto albums = std::make_shared<repositories::AlbumRepository>(lib.checked(), lib.checked(),
                                                                  std::make_shared<adapters::TimeAdapter>());
    auto presenter = NewMoveLibraryItemsPresenter(
        std::make_shared<usecases::LibraryItemMovePrepareUseCase>(lib.Deps()),
        std::make_shared<usecases::LibraryItemMoveUseCase>(lib.Deps(fault)),
        std::make_shared<usecases::LibraryItemMoveRecoverUseCase>(lib.Deps()), albums, lib.moves());
    // No logger is given, so the failing passes also show that the dialog works without one.
    auto dialog = NewMoveLibraryItems(presenter, &h_.Canvas(), nullptr);
    std::optional<LibraryMoveResult> result;
    dialog->OnSettled = [&](const MoveRequest&, const LibraryMoveResult& r) { result = r; };
    auto request = presenter->Request(Context(), lib.Folder("trip"));
    ASSERT_TRUE(request.ok());
    MoveRequest r = request.value();
    r.Destination = lib.Destination("archive");
    dialog->Start(r);
    ASSERT_TRUE(Pump([&] { return result.has_value(); }));
    h_.Frame();
    // The journal decides first: an open entry means pending, and the place of the files then
    // chooses "partial" or "recovery". Without an entry the run either completed and hid the
    // dialog, or failed and shows its error.
    const bool journal_left = lib.Journals() == 1;
    EXPECT_EQ(result->Pending, journal_left);
    if (journal_left) {
      EXPECT_EQ(dialog->State(), result->FilesAtDestination ? "partial" : "recovery");
      EXPECT_EQ(dialog->PathLabels()[0], result->FilesAtDestination ? "Original location" : "From");
      EXPECT_EQ(dialog->Dialog().Title(), "Finish the interrupted move");
    } else if (result->Complete) {
      EXPECT_EQ(dialog->State(), "");
    } else {
      EXPECT_EQ(dialog->State(), "error");
      EXPECT_EQ(dialog->Message(), MoveError(dialog->Failure()));
      EXPECT_TRUE(dialog->Failure());
    }
    seen.insert(dialog->State());
    // The passes share one canvas, so a dialog still showing an error must be gone before the next
    // is started.
    dialog->Dispose();
  }
  // Makes sure the points reached both kinds of outcome, so neither branch above was skipped
  // throughout.
  EXPECT_EQ(seen.count("recovery"), 1u);
  EXPECT_EQ(seen.count("error"), 1u);
}

TEST_F(MoveDialog, UnreadableJournalIsReviewedByAlbumAndRetriedByItsId) {
  const std::string id = hollvane::testing::LeavePendingMove(lib_, lib_.Folder("trip"), "archive");
  ASSERT_FALSE(id.empty());
  // The entry keeps its id but loses its details, so the dialog can show no paths and uses the
  // album's name as heading.
  lib_.rows().Exec("UPDATE library_moves SET snapshot = '{}'");
  Build();
  auto pending = presenter_->Pending(Context());
  ASSERT_TRUE(pending.ok());
  ASSERT_EQ(pending.value().size(), 1u);

  dialog_->Review(pending.value()[0]);
  EXPECT_EQ(dialog_->State(), "recovery");
  EXPECT_EQ(dialog_->Dialog().Title(), "Finish the interrupted move");
  EXPECT_EQ(dialog_->Heading(), "album");
  EXPECT_TRUE(dialog_->PathLabels().empty());
  EXPECT_EQ(dialog_->Message().rfind("A move was interrupted. Connect the disk and retry.", 0), 0u);
  EXPECT_EQ(states_, (std::vector<std::string>{"recovery"}));
  EXPECT_EQ(threads_.size(), 0u) << "a review starts no run";
  h_.Frames(2);

  // The id alone is enough to start recovery, even though the request has no readable paths.
  Tap("Retry");
  ASSERT_TRUE(Settled(1));
  EXPECT_EQ(recover_->calls, 1);
  EXPECT_EQ(settled_[0].OperationID, id);
  EXPECT_EQ(settled_requests_[0].OperationID, id);
  // The entry still cannot be read: the move stays unfinished.
  EXPECT_TRUE(settled_[0].Pending);
  EXPECT_EQ(dialog_->State(), "recovery");
  EXPECT_EQ(lib_.Journals(), 1);
}

TEST_F(MoveDialog, ReconciliationFindingItsEntryGoneEndsUnchangedAndCloses) {
  Build();
  MoveRequest gone;
  // No journal entry has this id, so recovery finds nothing to finish. The source and destination
  // are filled in by hand so that the review still has paths to show.
  gone.OperationID = "NOSUCHOPERATIONAAAAAAAAAAA";
  gone.Source.AlbumID = lib_.album();
  gone.Source.Kind = "folder";
  gone.Source.RelPath = models::RelPath("trip");
  gone.Destination.RelPath = models::RelPath("archive");
  dialog_->Review(gone);
  EXPECT_EQ(dialog_->PathLabels(), (std::vector<std::string>{"From", "To"}));
  Tap("Retry");
  ASSERT_TRUE(Settled(1));
  EXPECT_TRUE(settled_[0].Unchanged);
  EXPECT_EQ(settled_[0].OperationID, gone.OperationID);
  EXPECT_FALSE(dialog_->Dialog().Visible());
  EXPECT_FALSE(dialog_->Busy());
  EXPECT_EQ(states_, (std::vector<std::string>{"recovery", "waiting"}));
  EXPECT_TRUE(logged_.empty());
}

TEST_F(MoveDialog, DropsWhileBusyOrShownAreIgnored) {
  Build();
  stepper_.Hold();
  const MoveRequest first = Req(lib_.Folder("trip"), "archive");
  const MoveRequest second = Req(lib_.Photo("other.jpg"), "archive");
  // The run is held at its first stage, so the next two calls surely meet a busy dialog.
  dialog_->Start(first);
  dialog_->Start(second);
  dialog_->Review(second);
  EXPECT_EQ(threads_.size(), 1u);
  EXPECT_EQ(dialog_->State(), "checking");
  EXPECT_EQ(dialog_->Request().Source, first.Source);
  stepper_.Free();
  ASSERT_TRUE(Settled(1));
  EXPECT_FALSE(dialog_->Busy());

  MoveRequest review;
  review.OperationID = "NOSUCHOPERATIONAAAAAAAAAAA";
  review.Source = second.Source;
  review.Album = second.Album;
  // No run is active from here on; the dialog being shown is by itself what blocks Start and
  // Review.
  dialog_->Review(review);
  EXPECT_TRUE(dialog_->Busy()) << "a shown dialog holds the page back";
  dialog_->Start(first);
  dialog_->Review(second);
  EXPECT_EQ(threads_.size(), 1u);
  EXPECT_EQ(dialog_->State(), "recovery");
  EXPECT_EQ(dialog_->Request().OperationID, review.OperationID);
  // With no run to stop, Escape hides the dialog at once instead of passing through "stopping".
  dialog_->Escape();
  EXPECT_FALSE(dialog_->Dialog().Visible());
  EXPECT_FALSE(dialog_->Busy());
  EXPECT_EQ(dialog_->Request().OperationID, review.OperationID) << "hiding keeps the request";
}

TEST_F(MoveDialog, DisposedDialogDropsTheRunsResult) {
  Build();
  stepper_.Hold();
  dialog_->Start(Req(lib_.Folder("trip"), "archive"));
  ASSERT_TRUE(AtStage(1, "waiting"));
  // A copy, to show below that neither Dispose nor the late result reports another state.
  const auto states = states_;
  dialog_->Dispose();
  EXPECT_FALSE(dialog_->Dialog().Visible());
  stepper_.Free();
  // Joining first means that whatever the run posts is already queued when the loop advances, so
  // the checks below cannot pass merely because the result was late.
  for (auto& t : threads_) t.join();
  // A joined thread cannot be joined again in TearDown, and the empty vector lets the check below
  // prove that no new run was started.
  threads_.clear();
  h_.Loop().Advance(std::chrono::milliseconds(0));
  h_.Frames(2);
  EXPECT_EQ(states_, states);
  EXPECT_TRUE(settled_.empty());
  EXPECT_EQ(dialog_->State(), "");
  EXPECT_TRUE(logged_.empty());
  dialog_->Start(Req(lib_.Folder("trip"), "archive"));
  dialog_->Review(Req(lib_.Folder("trip"), "archive"));
  EXPECT_TRUE(threads_.empty());
  EXPECT_FALSE(dialog_->Dialog().Visible());
  // The stopped run left the library whole.
  EXPECT_FALSE(lib_.ExpectConsistent());
}

}  // namespace
}  // namespace hollvane::features::move_library_items
