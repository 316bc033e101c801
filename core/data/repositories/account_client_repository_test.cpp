/*
 * Drives AccountClientRepository against a real database and checks both what its calls return and
 * which bytes are left in the account_client row. The repository works through a counting adapter,
 * while Raw reads the same database directly, so a test can tell a refusal made before any
 * database call from one made after reading the row. A request can be staged only under the row's
 * current generation, so the staging tests first take one from Intent; on a fresh database that is
 * 2. Refusals are checked in pairs: the exact error, then the stored bytes compared with a copy
 * taken before the call.
 */
#include "core/data/repositories/account_client_repository.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/data/consts/errors.h"
#include "core/data/repositories/testdb_for_test.h"
#include "testing/account_db_probe.h"
#include "testing/account_fixtures.h"

namespace hollvane::repositories {
namespace {

using hollvane::testing::KeyCell;
using hollvane::testing::ProtectedKeySet;

// Copies exactly the given characters with no terminator, so damaged text such as "ann\xff"
// reaches the column byte for byte.
adapters::Bytes B(std::string_view s) { return adapters::Bytes(s.begin(), s.end()); }

// A sealed password change of the given account client generation.
models::AccountPending Request(int64_t generation, const std::string& id = "op-1") {
  // Only the generation and the id are set here. The tests rely on two calls with equal arguments
  // giving the same envelope: some compare a stored record with a freshly built one.
  models::AccountPending p = hollvane::testing::SealedPasswordChange();
  p.Generation = generation;
  p.ID = id;
  return p;
}

// Value-returning helpers like this one use EXPECT, because a gtest ASSERT can only be used in a
// function returning void. After a failure the test therefore goes on with a fallback value, here
// an empty string.
std::string Json(const models::AccountPending& p) {
  auto json = p.MarshalJSON();
  EXPECT_TRUE(json.ok());
  return json.ok() ? json.value() : "";
}

// Body is compared on its own because the envelope check is about identity, and Advance may
// replace the body of the same request. The receipt is not compared here; a test that cares about
// it checks it separately.
void ExpectSameRequest(const models::AccountPending& got, const models::AccountPending& want) {
  EXPECT_TRUE(got.SameEnvelope(want));
  EXPECT_TRUE(got.Sealed);
  EXPECT_EQ(got.Body, want.Body);
}

class AccountClientRepositoryTest : public testdb::RepoDbTest {
 protected:
  // The base SetUp has to run first: plain_ comes from it and is handed to the repository here.
  void SetUp() override {
    RepoDbTest::SetUp();
    Reopen(plain_);
  }
  // Builds a new counter together with a new repository, so the two stay paired and counts from an
  // earlier repository do not carry over.
  void Reopen(std::shared_ptr<adapters::IDbAdapter> db) {
    counter_ = std::make_shared<hollvane::testing::DbCallCounter>(std::move(db));
    repo_ = std::make_unique<AccountClientRepository>(counter_);
  }
  // Each call raises the stored generation by one and also turns automatic sign-in off. The
  // fallback 0 is returned only after the EXPECT has already failed the test.
  int64_t NextGeneration() {
    auto state = repo_->Intent(Context(), false);
    EXPECT_TRUE(state.ok()) << state.error().Message();
    return state.ok() ? state->Generation : 0;
  }
  // Nothing stored and a failed read both come back as nullopt; only the failed read also fails
  // the test.
  std::optional<models::AccountPending> MustPending() {
    auto got = repo_->Pending(Context());
    EXPECT_TRUE(got.ok()) << got.error().Message();
    return got.ok() ? got.value() : std::nullopt;
  }
  // The pending column as stored; nullopt for NULL.
  std::optional<adapters::Bytes> Raw() {
    // Reads through plain_ instead of the repository, so the call is not counted and bytes that do
    // not decode can still be compared.
    std::optional<adapters::Bytes> raw;
    Error err = plain_->Row(Context(), "SELECT pending FROM account_client WHERE id = 1", {}, {&raw});
    EXPECT_FALSE(err) << err.Message();
    return raw;
  }
  // The ASSERT ends only this helper, not the test that called it. The test is marked failed but
  // runs on with the old column value.
  void StoreRaw(const adapters::Bytes& raw) {
    ASSERT_FALSE(Exec("UPDATE account_client SET pending = ? WHERE id = 1", {raw}));
  }
  // A staged password change of the current generation.
  models::AccountPending StageOne() {
    // On a fresh database this leaves "op-1" staged under generation 2.
    models::AccountPending p = Request(NextGeneration());
    Error err = repo_->Stage(Context(), p);
    EXPECT_FALSE(err) << err.Message();
    return p;
  }

  // Shared with repo_, which makes its database calls through it; kept here so that tests can read
  // the count.
  std::shared_ptr<hollvane::testing::DbCallCounter> counter_;
  std::unique_ptr<AccountClientRepository> repo_;
};

// The row is already there before any write, so Read needs no earlier Intent. The generation
// numbers expected in the other tests count up from this 1.
TEST_F(AccountClientRepositoryTest, AFreshDatabaseHasGenerationOneNoAutomaticSignInAndNothingPending) {
  auto state = repo_->Read(Context());
  ASSERT_TRUE(state.ok()) << state.error().Message();
  EXPECT_EQ(state.value(), (models::AccountClientState{1, false}));
  EXPECT_EQ(MustPending(), std::nullopt);
}

// The flag is true twice in a row and the generation still goes from 2 to 3: an intent that
// changes nothing else still retires requests made under the generation before it. Reading back
// after each step shows that the returned state is also the stored one.
TEST_F(AccountClientRepositoryTest, EveryIntentStartsANewGeneration) {
  const struct {
    bool auto_sign_in;
    models::AccountClientState want;
  } steps[] = {{true, {2, true}}, {true, {3, true}}, {false, {4, false}}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.want.Generation);
    auto state = repo_->Intent(Context(), step.auto_sign_in);
    ASSERT_TRUE(state.ok()) << state.error().Message();
    EXPECT_EQ(state.value(), step.want);
    auto read = repo_->Read(Context());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), step.want);
  }
}

TEST_F(AccountClientRepositoryTest, OneRequestIsStagedAndOnlyUnderTheCurrentGeneration) {
  const int64_t current = NextGeneration();
  ASSERT_EQ(current, 2);
  // Intent has just moved the row from 1 to 2, so a request made for generation 1 is out of date
  // and must leave the column NULL.
  EXPECT_EQ(repo_->Stage(Context(), Request(1)), consts::ErrAccountChangedDuringKeyChange);
  EXPECT_EQ(Raw(), std::nullopt);

  const models::AccountPending staged = Request(current);
  ASSERT_FALSE(repo_->Stage(Context(), staged));
  std::optional<models::AccountPending> got = MustPending();
  ASSERT_TRUE(got.has_value());
  ExpectSameRequest(*got, staged);

  // An earlier request's outcome is still open: a second one is not staged over it.
  const std::optional<adapters::Bytes> before = Raw();
  EXPECT_EQ(repo_->Stage(Context(), Request(current, "op-2")), consts::ErrRegistrationAnswerUnknown);
  EXPECT_EQ(Raw(), before);
}

// Pins the stored format by parsing the raw bytes with a general JSON parser. A round trip through
// the record's own code would not notice a member renamed in both directions, yet rows already on
// disk would stop decoding.
TEST_F(AccountClientRepositoryTest, TheEnvelopeIsStoredAsTheRecordsJsonWithItsFieldNames) {
  const models::AccountPending staged = StageOne();
  std::optional<adapters::Bytes> raw = Raw();
  ASSERT_TRUE(raw.has_value());
  const nlohmann::json stored = nlohmann::json::parse(raw->begin(), raw->end());
  EXPECT_EQ(stored["Sealed"], true);
  EXPECT_EQ(stored["ID"], "op-1");
  EXPECT_EQ(stored["Generation"], staged.Generation);
  EXPECT_EQ(stored["Phase"], "ready-to-send");
  EXPECT_EQ(stored["Token"], "");
  EXPECT_EQ(stored["Body"], "c2VhbGVkLWJ5dGVz");  // standard base64 of "sealed-bytes"
  EXPECT_TRUE(stored["Receipt"].is_null());
  EXPECT_EQ(stored["Keys"]["account_id"], 7);
}

TEST_F(AccountClientRepositoryTest, AStagedRequestIsResumedAfterTheDatabaseIsOpenedAgain) {
  const models::AccountPending staged = StageOne();
  // The first adapter is closed before a second one opens the same library.db, so whatever Pending
  // finds must come from the file. plain_ itself is replaced because Raw and the fixture use it
  // too.
  ASSERT_FALSE(plain_->Close());
  plain_ = adapters::NewSqliteAdapter(Context(), (dir_.path() / "library.db").string(), log_.logger(), fs_);
  ASSERT_NE(plain_, nullptr);
  Reopen(plain_);
  std::optional<models::AccountPending> got = MustPending();
  ASSERT_TRUE(got.has_value());
  ExpectSameRequest(*got, staged);
}

TEST_F(AccountClientRepositoryTest, RecordsThatAreNoValidEnvelopeAreRefusedWithoutTouchingTheDatabase) {
  struct Case {
    const char* name;
    std::function<void(models::AccountPending&)> change;
  };
  // Each case spoils one aspect of an otherwise valid request. The body of 262145 bytes is 256 *
  // 1024 + 1. The recovery path is refused here with purpose 1, while the Advance test below uses
  // the same path with purpose 0 as a valid envelope.
  const Case cases[] = {
      {"a token left in", [](models::AccountPending& p) { p.Token = "t"; }},
      {"an idempotency key left in", [](models::AccountPending& p) { p.IdempotencyKey = "k"; }},
      {"not sealed", [](models::AccountPending& p) { p.Sealed = false; }},
      {"an empty body", [](models::AccountPending& p) { p.Body.clear(); }},
      {"a body of 262145 bytes", [](models::AccountPending& p) { p.Body.assign(262145, 1); }},
      {"a password change with a key wrap", [](models::AccountPending& p) { p.KeyWrap = KeyCell(1, 2); }},
      {"purpose 1 on the recovery path",
       [](models::AccountPending& p) {
         p.Method = "PUT";
         p.Path = "/account/recovery";
       }},
      {"a handle with capitals", [](models::AccountPending& p) { p.Handle = "Ann.Lee"; }},
  };
  const int64_t current = NextGeneration();
  // Taken after NextGeneration, whose Intent call goes through the counter as well.
  const int calls = counter_->calls();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::AccountPending p = Request(current);
    c.change(p);
    // The request carries the current generation and nothing is staged, so ErrRequestInvalid can
    // only come from the record itself. For Advance it also shows the order of checks: the empty
    // slot would otherwise give ErrAccountChangedDuringKeyChange.
    EXPECT_EQ(repo_->Stage(Context(), p), consts::ErrRequestInvalid);
    EXPECT_EQ(repo_->Advance(Context(), p), consts::ErrRequestInvalid);
  }
  EXPECT_EQ(counter_->calls(), calls);
  EXPECT_EQ(Raw(), std::nullopt);
}

TEST_F(AccountClientRepositoryTest, AdvanceReplacesOnlyALaterStateOfTheSameRequest) {
  const models::AccountPending staged = StageOne();
  struct Case {
    const char* name;
    std::function<void(models::AccountPending&)> change;
  };
  // Each entry changes what identifies a request: staging time, id, generation, purpose or path.
  // The path case sets purpose and method along with it so that the envelope stays valid.
  const Case others[] = {
      {"another staging time", [](models::AccountPending& p) { p.StagedAt += 1; }},
      {"another id", [](models::AccountPending& p) { p.ID = "op-2"; }},
      {"another generation", [](models::AccountPending& p) { p.Generation += 1; }},
      {"another purpose", [](models::AccountPending& p) { p.Purpose = 0; }},
      {"another path",
       [](models::AccountPending& p) {
         p.Purpose = 0;
         p.Method = "PUT";
         p.Path = "/account/recovery";
       }},
  };
  const std::optional<adapters::Bytes> before = Raw();
  for (const Case& c : others) {
    SCOPED_TRACE(c.name);
    models::AccountPending p = staged;
    // The variants get the same phase and a receipt built the same way as the record accepted
    // further down, which leaves the changed identity as the reason for the refusal.
    p.Phase = std::string(models::PendingPhaseServerCommitted);
    p.Receipt = p.ExpectedReceipt();
    c.change(p);
    // Without this check a variant could be turned away as an invalid envelope, and the comparison
    // with the stored request would go untested.
    ASSERT_TRUE(p.ValidEnvelope());
    EXPECT_EQ(repo_->Advance(Context(), p), consts::ErrAccountChangedDuringKeyChange);
    EXPECT_EQ(Raw(), before);
  }

  // Phase, receipt and body all differ from the staged record while its identity stays the same,
  // so this one replaces it. A body sealed again is therefore no obstacle to Advance.
  models::AccountPending committed = staged;
  committed.Phase = std::string(models::PendingPhaseServerCommitted);
  committed.Receipt = committed.ExpectedReceipt();
  committed.Body = B("sealed-again");
  ASSERT_FALSE(repo_->Advance(Context(), committed));
  std::optional<models::AccountPending> got = MustPending();
  ASSERT_TRUE(got.has_value());
  ExpectSameRequest(*got, committed);
  EXPECT_EQ(got->Receipt, committed.ExpectedReceipt());
}

TEST_F(AccountClientRepositoryTest, AdvanceWithNothingStagedIsRefused) {
  // The generation is current and the record valid, so the empty slot alone causes the refusal:
  // Advance replaces a request but does not create one.
  EXPECT_EQ(repo_->Advance(Context(), Request(NextGeneration())), consts::ErrAccountChangedDuringKeyChange);
  EXPECT_EQ(Raw(), std::nullopt);
}

TEST_F(AccountClientRepositoryTest, ClearRemovesOnlyTheNamedRequest) {
  EXPECT_FALSE(repo_->Clear(Context(), "op-1"));  // nothing stored: nothing to do

  const models::AccountPending staged = StageOne();
  const std::optional<adapters::Bytes> before = Raw();
  // A wrong id is an error only while something is stored; the same kind of call on an empty slot
  // above succeeds.
  EXPECT_EQ(repo_->Clear(Context(), "op-2"), consts::ErrAccountChangedDuringKeyChange);
  EXPECT_EQ(Raw(), before);

  ASSERT_FALSE(repo_->Clear(Context(), staged.ID));
  EXPECT_EQ(Raw(), std::nullopt);
  EXPECT_EQ(MustPending(), std::nullopt);
  // The slot is free again for the same generation.
  EXPECT_FALSE(repo_->Stage(Context(), Request(staged.Generation, "op-2")));
}

TEST_F(AccountClientRepositoryTest, DamagedStoredEnvelopesReadAsInvalidAndAreNeverOverwritten) {
  // Generation 2 is chosen to match the row after the single NextGeneration call below.
  const models::AccountPending good = Request(2);
  const std::string json = Json(good);
  nlohmann::json doc = nlohmann::json::parse(json);

  // Changes one member of the parsed document. This suits wrong types and values, but not text
  // that the JSON library cannot hold or refuses to write.
  auto with = [&](const char* member, nlohmann::json value) {
    nlohmann::json d = doc;
    d[member] = std::move(value);
    return d.dump();
  };
  // Edits the serialized text directly, for oversized numbers and invalid UTF-8. Only the first
  // match is replaced, and the searched text must occur: otherwise find returns npos and replace
  // throws.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = json;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    const char* name;
    std::string stored;
    bool decodes;  // the JSON itself decodes into a record
  };
  // Several cases would slip through a careless conversion: purpose 257 cut to 8 bits would become
  // 1, and 1e400 is beyond the largest double, about 1.8e308. The signature alone fills 1 MiB
  // (1048576 bytes), so the other members push the document over it. A null body still decodes, as
  // an empty one, and is refused only by the envelope check.
  const Case cases[] = {
      {"not JSON", "sealed?", false},
      {"truncated", json.substr(0, json.size() / 2), false},
      {"a list", "[" + json + "]", false},
      {"null", "null", false},
      {"two objects", json + json, false},
      {"a number as text", with("Generation", "2"), false},
      {"a flag as a number", with("Sealed", 1), false},
      {"a number beyond 64 bits", replaced("\"Generation\":2", "\"Generation\":99999999999999999999"), false},
      {"a number beyond double range", replaced("\"Generation\":2", "\"Generation\":1e400"), false},
      {"a purpose beyond 8 bits", with("Purpose", 257), false},
      {"text that is not UTF-8", replaced("ann.lee", "ann\xff"), false},
      {"a body that is not base64", with("Body", "!!"), false},
      {"a document over 1 MiB", with("Signature", std::string(size_t{1} << 20, 'a')), false},
      {"a token left in", with("Token", "t"), true},
      {"an empty body", with("Body", nullptr), true},
  };
  ASSERT_EQ(NextGeneration(), 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreRaw(B(c.stored));
    const std::optional<adapters::Bytes> before = Raw();

    auto got = repo_->Pending(Context());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), ErrPendingInvalidState);
    EXPECT_EQ(got.error().Message(), "native pending: invalid state");

    // The generation matches, so the refusal comes from the occupied slot. Unreadable bytes count
    // as occupied, because they may be the only trace of a request whose outcome is open.
    EXPECT_EQ(repo_->Stage(Context(), Request(2, "op-2")), consts::ErrRegistrationAnswerUnknown);
    // Has the same identity as the undamaged record, so only the state of the stored bytes can
    // stop it from replacing them.
    models::AccountPending advance = good;
    advance.Body = B("other");
    EXPECT_EQ(repo_->Advance(Context(), advance), consts::ErrAccountChangedDuringKeyChange);
    // An undecodable row has no id to match, so Clear must leave it. The two decodable records
    // still carry "op-1", the very id named here, so Clear is not tried on them.
    if (!c.decodes) {
      EXPECT_EQ(repo_->Clear(Context(), good.ID), consts::ErrAccountChangedDuringKeyChange);
    }
    EXPECT_EQ(Raw(), before);
  }
}

TEST_F(AccountClientRepositoryTest, MembersThisVersionDoesNotKnowAreIgnored) {
  nlohmann::json doc = nlohmann::json::parse(Json(Request(2)));
  doc["AddedLater"] = {{"x", 1}};
  // No Intent has run, so the row is at generation 1 while the record says 2. Pending returns it
  // all the same: it does not compare the two.
  StoreRaw(B(doc.dump()));
  std::optional<models::AccountPending> got = MustPending();
  ASSERT_TRUE(got.has_value());
  ExpectSameRequest(*got, Request(2));
}

TEST_F(AccountClientRepositoryTest, AnEmptyColumnMeansNothingPending) {
  // Zero bytes must leave the slot as free as NULL does, for reading, clearing and staging alike.
  StoreRaw({});
  EXPECT_EQ(MustPending(), std::nullopt);
  EXPECT_FALSE(repo_->Clear(Context(), "op-1"));
  ASSERT_EQ(NextGeneration(), 2);
  EXPECT_FALSE(repo_->Stage(Context(), Request(2)));
}

TEST_F(AccountClientRepositoryTest, AFailedWriteInsideStageLeavesTheRowAsItWas) {
  const int64_t current = NextGeneration();
  // The trigger fires only when pending is set to a value, so the write inside Stage fails after
  // its checks have passed. The text given to RAISE is looked for below to prove that this was the
  // failure reported.
  ASSERT_FALSE(Exec("CREATE TRIGGER refuse_pending BEFORE UPDATE OF pending ON account_client "
                    "WHEN new.pending IS NOT NULL BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
  Error err = repo_->Stage(Context(), Request(current));
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("refused by test"), std::string::npos) << err.Message();
  EXPECT_EQ(Raw(), std::nullopt);
  auto state = repo_->Read(Context());
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->Generation, current);
}

TEST_F(AccountClientRepositoryTest, OfConcurrentStagesExactlyOneIsKept) {
  const int64_t current = NextGeneration();
  constexpr int kThreads = 8;
  std::atomic<int> staged{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined before the function ends.
    threads.emplace_back([&, i] {
      Error err = repo_->Stage(Context(), Request(current, "op-" + std::to_string(i)));
      if (!err) {
        ++staged;
      } else if (err == consts::ErrRegistrationAnswerUnknown) {
        // Other errors, such as a busy database, are counted in neither total. They would show as
        // fewer than the 7 refusals expected next to the one success.
        ++refused;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(staged.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
  EXPECT_TRUE(MustPending().has_value());
}

TEST_F(AccountClientRepositoryTest, NetworkKeyVersionsOnlyGrowAndOlderKeySetsAreRefused) {
  ASSERT_FALSE(repo_->Observe(Context(), ProtectedKeySet(7, 3, 5)));
  // Epoch and revision grow independently: after (3, 5) and (2, 9) the row holds 3 and 9, a pair
  // that no single key set carried.
  ASSERT_FALSE(repo_->Observe(Context(), ProtectedKeySet(7, 2, 9)));
  EXPECT_EQ(Int("SELECT key_epoch FROM account_network_versions WHERE account_id = 7"), 3);
  EXPECT_EQ(Int("SELECT keys_revision FROM account_network_versions WHERE account_id = 7"), 9);

  struct Case {
    const char* name;
    models::AccountKeySet keys;
    bool accepted;
  };
  // 4294967295 read as a signed 32-bit number would be -1 and look older than epoch 3.
  models::AccountKeySet max_epoch = ProtectedKeySet(7, 1, 9);
  max_epoch.KeyEpoch = UINT32_MAX;
  const Case cases[] = {
      {"an older epoch", ProtectedKeySet(7, 2, 9), false},
      {"an older revision", ProtectedKeySet(7, 3, 8), false},
      {"the versions seen", ProtectedKeySet(7, 3, 9), true},
      {"newer versions", ProtectedKeySet(7, 4, 10), true},
      {"the largest epoch", max_epoch, true},
      {"another account", ProtectedKeySet(8, 1, 1), true},
  };
  // The order matters: "newer versions" passes with revision 10 and "the largest epoch" then
  // passes with revision 9, which shows that Check records nothing. Account 8 has no row and so
  // nothing to fall behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = repo_->Check(Context(), c.keys);
    if (c.accepted) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_EQ(err, consts::ErrMasterKeyEpochRollback);
    }
  }
}

TEST_F(AccountClientRepositoryTest, IncompleteKeyVersionsAreNotRecorded) {
  models::AccountKeySet no_account = ProtectedKeySet(7, 3, 5);
  no_account.AccountID = 0;
  models::AccountKeySet no_epoch = ProtectedKeySet(7, 3, 5);
  no_epoch.KeyEpoch = 0;
  models::AccountKeySet no_revision = ProtectedKeySet(7, 3, 5);
  no_revision.KeysRevision = -1;
  // Each key set has one bad field: account 0, epoch 0 or revision -1.
  for (const models::AccountKeySet& keys : {no_account, no_epoch, no_revision}) {
    EXPECT_EQ(repo_->Observe(Context(), keys), consts::ErrKeyWrapsMismatch);
  }
  // The counter is new from SetUp, so 0 means that the refusals came before any database call.
  EXPECT_EQ(counter_->calls(), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM account_network_versions"), 0);
}

TEST_F(AccountClientRepositoryTest, AStoredEpochBeyondThirtyTwoBitsRefusesEveryKeySet) {
  // A damaged row must not wrap around to a small epoch and let an older key set in.
  ASSERT_FALSE(Exec("INSERT INTO account_network_versions (account_id, key_epoch, keys_revision) "
                    "VALUES (7, 4294967297, 1)"));
  // 4294967297 is 2^32 + 1. Cut to 32 bits it would be 1, and the first key set below would match
  // the row exactly. Compared in full, it lies above even the largest 32-bit epoch, so that one is
  // refused too.
  models::AccountKeySet max_epoch = ProtectedKeySet(7, 1, 1);
  max_epoch.KeyEpoch = UINT32_MAX;
  EXPECT_EQ(repo_->Check(Context(), ProtectedKeySet(7, 1, 1)), consts::ErrMasterKeyEpochRollback);
  EXPECT_EQ(repo_->Check(Context(), max_epoch), consts::ErrMasterKeyEpochRollback);
}

}  // namespace
}  // namespace hollvane::repositories
