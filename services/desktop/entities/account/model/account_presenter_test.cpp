/*
 * Covers the account view from three sides: how errors map to flags, how the presenter's reloads
 * behave when they are overtaken, ended or have no reader, and which title and status the profile
 * shows. GatedAccountReader makes the timing exact: a read blocks until the test queues an answer,
 * so a test can act in the middle of one. An answer queued beforehand lets Reload finish on the
 * test's own thread.
 */
#include "services/desktop/entities/account/model/account_presenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "services/desktop/entities/account/profile.h"
#include "testing/ui_texts.h"

namespace hollvane::entities::account {
namespace {

// Kept is set because a presenter also starts with it true; ID 0 with SignedIn gives a session
// that has no account yet.
models::AccountInfo SignedInAccount(int64_t id, bool unlocked) {
  models::AccountInfo info;
  info.ID = id;
  info.Handle = "anna";
  info.Status.SignedIn = true;
  info.Status.Unlocked = unlocked;
  info.Status.Kept = true;
  return info;
}

// A reader whose answers the test hands over one at a time, so a test can
// hold a reload in the middle of its read.
class GatedAccountReader final : public usecases::IAccountReadUseCase {
 public:
  // Announces the start before it waits, so WaitStarted returns while the read is still open. The
  // wait releases the mutex, which lets Answer in, and answers are taken in the order they were
  // queued. With no answer queued it blocks for good, so an unexpected read hangs the test.
  usecases::AccountInfoOutcome Execute(const Context&) override {
    std::unique_lock<std::mutex> lock(mu_);
    ++started_;
    started_cv_.notify_all();
    answer_cv_.wait(lock, [this] { return !answers_.empty(); });
    auto answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
  }
  void Answer(usecases::AccountInfoOutcome outcome) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.push_back(std::move(outcome));
    answer_cv_.notify_all();
  }
  // Counts reads since the reader was made, not those still open; a read that has already finished
  // satisfies it too.
  void WaitStarted(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    started_cv_.wait(lock, [&] { return started_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable started_cv_, answer_cv_;
  int started_ = 0;
  std::vector<usecases::AccountInfoOutcome> answers_;
};

// Compares whole views, so a flag set in addition to the expected one fails as well as a missing
// one.
TEST(AccountViewMapping, EachErrorSetsTheFlagOfTheFirstRowThatFits) {
  using namespace consts;
  const auto signed_in = SignedInAccount(7, true);
  const auto confirmed_no_id = SignedInAccount(0, false);
  const models::AccountInfo guest;
  struct Case {
    const char* name;
    models::AccountInfo info;
    Error err;
    AccountView want;
  };
  // Builds the expected view from the account and the one change a row makes to it; an empty
  // function stands for an account that comes through unmarked.
  auto with = [](models::AccountInfo info, auto set) {
    AccountView v;
    v.Account = std::move(info);
    set(v);
    return v;
  };
  // The first row joins two errors that fit different branches and so pins their order. The "disk"
  // error appears with and without an account ID, because the ID alone decides between LocalFailed
  // and Offline.
  const Case cases[] = {
      {"committed pending beats deleting", signed_in,
       errors::Join(errors::Make(AccountCommitPendingError{ErrAccountKeysChanged}), ErrAccountDeleting),
       with(signed_in, [](AccountView& v) { v.Account.Status.Pending = true; })},
      {"answer unknown", signed_in, errors::Wrap(ErrRegistrationAnswerUnknown, "register"),
       with(signed_in, [](AccountView& v) { v.Account.Status.Pending = true; })},
      {"client outdated", signed_in, errors::Make(ClientOutdatedError{"9.0.0", 3}),
       with(signed_in, [](AccountView& v) { v.Blocked = true; })},
      {"blocked by version", guest, ErrNetworkBlockedByVersion, with(guest, [](AccountView& v) { v.Blocked = true; })},
      {"revoking without a delay waits one second", signed_in, errors::Make(SessionsRevokingError{0}),
       with(signed_in, [](AccountView& v) { v.RetryAfter = 1; })},
      {"revoking", signed_in, errors::Make(SessionsRevokingError{30}),
       with(signed_in, [](AccountView& v) { v.RetryAfter = 30; })},
      {"deleting", signed_in, ErrAccountDeleting, with(signed_in, [](AccountView& v) { v.Deleting = true; })},
      {"keys changed elsewhere keeps the account", signed_in, ErrAccountKeysChanged, with(signed_in, [](AccountView&) {})},
      {"credential changed elsewhere", signed_in, ErrCredentialChanged, with(signed_in, [](AccountView&) {})},
      {"sign-in required", signed_in, ErrSignInRequired, with(signed_in, [](AccountView& v) { v.Expired = true; })},
      {"session invalid", signed_in, ErrSessionInvalid, with(signed_in, [](AccountView& v) { v.Expired = true; })},
      {"other error, signed in", signed_in, errors::New("disk"),
       with(signed_in, [](AccountView& v) { v.LocalFailed = true; })},
      {"other error, signed in without id", confirmed_no_id, errors::New("disk"),
       with(confirmed_no_id, [](AccountView& v) { v.Offline = true; })},
      {"other error, guest", guest, errors::New("network"), with(guest, [](AccountView& v) { v.Failed = true; })},
      {"no error", signed_in, Error(), with(signed_in, [](AccountView&) {})},
  };
  for (const auto& c : cases) EXPECT_EQ(AccountViewOf(c.info, c.err), c.want) << c.name;
}

TEST(AccountViewMapping, PredicatesNeedAnOnlineUnlockedAccount) {
  AccountView view;
  view.Account = SignedInAccount(7, true);
  EXPECT_TRUE(view.Reachable());
  EXPECT_TRUE(view.Changeable());
  view.Account.Status.Unlocked = false;
  EXPECT_TRUE(view.Reachable());
  EXPECT_FALSE(view.Changeable());
  // The view is still locked at this point, so Changeable would be false whatever the change;
  // Reachable is what shows the effect. Each change goes to a new copy, so one cannot hide
  // another.
  for (auto spoil : std::vector<std::function<void(AccountView&)>>{
           [](AccountView& v) { v.Loading = true; }, [](AccountView& v) { v.RetryAfter = 5; },
           [](AccountView& v) { v.Account.Status.EpochMismatch = true; }, [](AccountView& v) { v.Offline = true; },
           [](AccountView& v) { v.Account.ID = 0; }, [](AccountView& v) { v.Account.Status.Pending = true; }}) {
    AccountView spoilt = view;
    spoil(spoilt);
    EXPECT_FALSE(spoilt.Reachable());
  }
  // Both entries are returned even when empty, so callers get two empty strings and not a shorter
  // list.
  AccountView no_signature;
  EXPECT_EQ(no_signature.Own(), (std::vector<std::string>{"", ""}));
}

TEST(AccountPresenterLifecycle, StartsLoadingOnlyWithAReader) {
  AccountPresenter without(nullptr);
  EXPECT_FALSE(without.View().Loading);
  EXPECT_TRUE(without.View().Account.Status.Kept);
  // Nothing has been read yet: Loading is true from construction, so the account cannot pass for
  // reachable before the first reload.
  AccountPresenter with(std::make_shared<GatedAccountReader>());
  EXPECT_TRUE(with.View().Loading);
  EXPECT_FALSE(with.View().Reachable());
}

TEST(AccountPresenterLifecycle, AReloadNotifiesTwiceAndAVanishedSessionExpires) {
  auto reader = std::make_shared<GatedAccountReader>();
  AccountPresenter presenter(reader);
  std::atomic<int> notified{0};
  presenter.OnChanged([&] { ++notified; });
  reader->Answer({SignedInAccount(7, true), Error()});
  EXPECT_TRUE(presenter.Reload(Context::Background()).Reachable());
  // One call when the loading mark was set and one when the result was stored.
  EXPECT_EQ(notified, 2);

  // A default account is not signed in. Coming without an error after a signed-in view, it means
  // that the session vanished, which AccountViewOf cannot tell because it does not see the earlier
  // view.
  models::AccountInfo signed_out;
  reader->Answer({signed_out, Error()});
  EXPECT_TRUE(presenter.Reload(Context::Background()).Expired);

  // The same answer on a view that was not signed in sets no flag.
  reader->Answer({signed_out, Error()});
  // The stored view is signed out by now, so there is no session left to lose. Expired therefore
  // lasts for one such answer and is gone after the next.
  EXPECT_FALSE(presenter.Reload(Context::Background()).Expired);
}

TEST(AccountPresenterLifecycle, AReloadWithoutAReaderKeepsTheAccount) {
  AccountPresenter presenter(nullptr);
  presenter.Set(SignedInAccount(7, true), Error());
  // The account has to come from the presenter's own view here; a default one would look like a
  // vanished session and set Expired.
  const AccountView view = presenter.Reload(Context::Background());
  EXPECT_FALSE(view.Expired);
  EXPECT_FALSE(view.Loading);
  EXPECT_EQ(view.Account.ID, 7);
}

TEST(AccountPresenterLifecycle, AReloadOnAnEndedContextKeepsTheAccount) {
  auto reader = std::make_shared<GatedAccountReader>();
  AccountPresenter presenter(reader);
  reader->Answer({SignedInAccount(7, true), Error()});
  presenter.Reload(Context::Background());
  int notified = 0;
  // Registered after the first reload, so the count below covers the second reload alone.
  presenter.OnChanged([&] { ++notified; });
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel();
  // An empty account with an error would set Failed if it were mapped. Queued before the call, it
  // lets the read return, and the ended context must then keep it out of the view.
  reader->Answer({models::AccountInfo{}, errors::New("canceled")});
  const AccountView view = presenter.Reload(ctx);
  EXPECT_FALSE(view.Loading);
  EXPECT_EQ(view.Account.ID, 7);
  EXPECT_FALSE(view.Failed);
  // The start, then the clearing of the loading mark: an ended reload still tells the listeners
  // that loading is over.
  EXPECT_EQ(notified, 2);
}

TEST(AccountPresenterLifecycle, AnOvertakenReloadDropsItsResult) {
  auto reader = std::make_shared<GatedAccountReader>();
  AccountPresenter presenter(reader);
  int notified = 0;
  // The callback runs on the thread that made the change, here the reload's thread and the test's,
  // so the counter needs a lock.
  std::mutex notified_mu;
  presenter.OnChanged([&] {
    std::lock_guard<std::mutex> lock(notified_mu);
    ++notified;
  });
  auto early = std::async(std::launch::async, [&] { return presenter.Reload(Context::Background()); });
  // Without this the Set could come before the reload raised its revision, and the reload would
  // then rightly store its result. Waiting fixes the order: the reload makes the revision 1, the
  // Set makes it 2, and 2 does not match the reload's 1.
  reader->WaitStarted(1);
  // A Set made while the read runs wins over it.
  presenter.Set(SignedInAccount(9, true), Error());
  reader->Answer({models::AccountInfo{}, errors::New("network")});
  // Waits for the reload to end, so the checks below cannot run ahead of a late store. The
  // overtaken call returns the view that won, hence ID 9.
  const AccountView dropped = early.get();
  EXPECT_EQ(dropped.Account.ID, 9);
  EXPECT_FALSE(presenter.View().Failed);
  EXPECT_EQ(notified, 2);  // the reload's start and the Set; not the dropped result
}

TEST(AccountPresenterLifecycle, KeyChangeErrorsDecideBetweenMarkingAndRereading) {
  using namespace consts;
  auto reader = std::make_shared<GatedAccountReader>();
  AccountPresenter presenter(reader);
  presenter.Set(SignedInAccount(7, true), Error());
  // No answer is queued yet, so this also shows that an unknown answer marks the account without
  // reading it.
  presenter.ReloadAfterKeyChange(Context::Background(), ErrRegistrationAnswerUnknown);
  EXPECT_TRUE(presenter.View().Account.Status.Pending);
  EXPECT_EQ(presenter.View().Account.ID, 7);

  // The one answer for the one read that a locked account causes; the wrap shows that the cause is
  // looked for beneath it.
  reader->Answer({SignedInAccount(7, false), Error()});
  presenter.ReloadAfterKeyChange(Context::Background(), errors::Wrap(ErrAccountLocked, "change password"));
  EXPECT_FALSE(presenter.View().Account.Status.Unlocked);

  // Any other error leaves the view alone (no read is made: the gated
  // reader would block).
  presenter.ReloadAfterKeyChange(Context::Background(), errors::New("disk"));
  EXPECT_EQ(presenter.View().Account.ID, 7);
}

TEST(AccountPresenterFingerprint, OnlyAnUnlockedAccountWithAnIdentifierHasOne) {
  auto adapter = adapters::e2e::NewFingerprintAdapter("hollvane");
  ASSERT_TRUE(adapter.ok()) << adapter.error().Message();
  AccountPresenter presenter(nullptr);
  auto account = SignedInAccount(7, false);
  account.PublicKey = models::Bytes(32, 0x42);
  // The key is already valid here, so the missing fingerprint can be due to the lock alone.
  presenter.Set(account, Error());
  EXPECT_FALSE(presenter.Fingerprint(*adapter.value()).has_value());

  account.Status.Unlocked = true;
  presenter.Set(account, Error());
  const auto lines = presenter.Fingerprint(*adapter.value());
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(lines->first.size(), 19u);  // four groups of four and three blanks
  EXPECT_EQ(lines->second.size(), 19u);
  // Fails if both lines were built from the same four groups.
  EXPECT_NE(lines->first, lines->second);

  // One byte short: the adapter's refusal must come out as no fingerprint, although the account is
  // unlocked and has an ID.
  account.PublicKey = models::Bytes(31, 0x42);
  presenter.Set(account, Error());
  EXPECT_FALSE(presenter.Fingerprint(*adapter.value()).has_value());
}

TEST(AccountProfile, TitleAndStatusFollowTheFirstStateThatApplies) {
  testing::UseEnglishTexts();
  auto view_of = [](auto set) {
    AccountView v;
    v.Account = SignedInAccount(7, true);
    set(v);
    return v;
  };
  struct Case {
    const char* name;
    bool available;
    AccountView view;
    ProfileText want;
  };
  // Some rows set two states to pin which one wins: loading over deleting, deleting over a pending
  // sign-out, and that over a blocked version. The row without an ID is signed in but has no
  // account, so its title is not the handle. The flag next to the name matters in the guest rows,
  // where false adds a second line to the status.
  const Case cases[] = {
      {"loading hides everything", true, view_of([](AccountView& v) { v.Loading = true; v.Deleting = true; }),
       {"Checking account…", ""}},
      {"deleting", true, view_of([](AccountView& v) { v.Deleting = true; v.RetryAfter = 3; }),
       {"@anna", "This account is being deleted"}},
      {"revoking", true, view_of([](AccountView& v) { v.RetryAfter = 3; v.Blocked = true; }),
       {"@anna", "Signing out every computer — try again in a minute"}},
      {"mismatch", true,
       view_of([](AccountView& v) {
         v.Account.Status.EpochMismatch = true;
         v.Account.Status.MismatchEpoch = 4;
       }),
       {"@anna", "The master key of your account was changed on another computer."}},
      {"expired", true, view_of([](AccountView& v) { v.Expired = true; }),
       {"@anna", "Your session has expired. Sign in again."}},
      {"ready", true, view_of([](AccountView&) {}), {"@anna", "The library is open. Your network session is active."}},
      {"locked here", true, view_of([](AccountView& v) { v.Account.Status.Unlocked = false; }),
       {"@anna", "The account is locked on this computer."}},
      {"confirmed without account", true, view_of([](AccountView& v) { v.Account.ID = 0; }),
       {"Sign-in confirmed", "Sign-in confirmed. Finish creating your account."}},
      {"guest", true, AccountView{},
       {"You are not signed in", "Albums, people and photos are available without an account."}},
      {"guest, no sign-in in this build", false, AccountView{},
       {"You are not signed in",
        "Albums, people and photos are available without an account.\nSign-in is unavailable in this build."}},
  };
  // Title and status are checked separately, so a failure shows which of the two is wrong.
  for (const auto& c : cases) {
    const ProfileText got = Profile(c.available, c.view);
    EXPECT_EQ(got.Title, c.want.Title) << c.name;
    EXPECT_EQ(got.Status, c.want.Status) << c.name;
  }
}

}  // namespace
}  // namespace hollvane::entities::account
