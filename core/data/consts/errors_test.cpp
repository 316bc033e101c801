/*
 * Pins the exact texts of sentinel and typed errors and checks that both are still recognised
 * through wrap layers. It also runs the reserved-handle rule and the diagnostic code set against
 * accepted and refused inputs. The tests share no state, so their order doesn't matter.
 */
#include "core/data/consts/errors.h"

#include <gtest/gtest.h>

#include "core/data/consts/diagnostic_code.h"
#include "core/data/consts/handles.h"
#include "core/data/consts/typed_errors.h"

namespace hollvane::consts {
namespace {

TEST(Sentinels, KeepTheirMessagesAndIdentity) {
  EXPECT_EQ(ErrNotFound.Message(), "not found");
  EXPECT_EQ(ErrBackupUnsafeDestination.Message(), "backup: unsafe or changed destination");
  EXPECT_EQ(ErrPhraseChecksum.Message(), "e2e: recovery phrase checksum does not match");
  // Two layers, "move" inside "album 3", show that the search goes down the whole chain and not
  // just one step.
  Error twice = errors::Wrap(errors::Wrap(ErrItemChanged, "move"), "album 3");
  EXPECT_TRUE(errors::Is(twice, ErrItemChanged));
  EXPECT_FALSE(errors::Is(twice, ErrUnsafeMove));
}

TEST(Sentinels, TokenInvalidIsASignInRequired) {
  EXPECT_EQ(ErrTokenInvalid.Message(), "sign-in required: token invalid");
  EXPECT_TRUE(errors::Is(ErrTokenInvalid, ErrSignInRequired));
  // The relation runs one way: a general sign-in error must not be taken for a refused token.
  EXPECT_FALSE(errors::Is(ErrSignInRequired, ErrTokenInvalid));
}

// Some arguments shape the text in ways the call doesn't show. {10, 7} prints as "7 of 10", so the
// total comes first. A true flag in FormatError replaces "invalid header" with the version text,
// and quotes in an album name are escaped. The 3 given to TooManyRequestsError and
// SessionsRevokingError doesn't appear in the message.
TEST(TypedErrors, Texts) {
  struct Case {
    Error err;
    std::string want;
  };
  const Case cases[] = {
      {errors::Make(DeletionRecoveryError{"/x", ErrUnsafeDeletionPath}),
       "remaining files retained at /x: unsafe deletion path"},
      {errors::Make(AlbumContentMismatchError{10, 7}), "7 of 10 files matched"},
      {errors::Make(PhraseLengthError{23}), "e2e: recovery phrase has 23 words, not 24"},
      {errors::Make(PhraseWordError{5}), "e2e: recovery phrase word 5 is not in the list"},
      {errors::Make(FormatError{"container", "header", true}),
       "e2e: container: version newer than this build reads"},
      {errors::Make(FormatError{"container", "header", false}), "e2e: container: invalid header"},
      {errors::Make(AuthError{"stream"}), "e2e: stream: authentication failed"},
      {errors::Make(AlbumNestingError{Nesting::kInside, "Trip \"A\"", "/p"}),
       "folder inside album \"Trip \\\"A\\\"\" (/p)"},
      {errors::Make(AlbumNestingError{Nesting::kOverlapsNewPlaceOf, "T", "/p"}),
       "folder overlaps a new place of album \"T\" (/p)"},
      {errors::Make(ClientOutdatedError{"1.2.3", 9}), "client outdated: min 1.2.3, policy revision 9"},
      {errors::Make(OpaqueFormatError{"envelope"}), "auth opaque: invalid envelope"},
      {errors::Make(RecoveryFormatError{"grant"}), "auth recovery: invalid grant"},
      {errors::Make(TooManyRequestsError{3}), "too many requests"},
      {errors::Make(SessionsRevokingError{3}), "sessions revoking"},
      {errors::Make(AccountCommitPendingError{ErrAccountMissing}),
       "account: server committed; local acceptance pending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.err.Message(), c.want);
  }
}

TEST(TypedErrors, UnwrapToTheirCause) {
  Error e = errors::Wrap(errors::Make(DeletionRecoveryError{"/x", ErrUnsafeDeletionPath}), "delete");
  EXPECT_TRUE(errors::Is(e, ErrUnsafeDeletionPath));
  // As must find the typed error beneath the "delete" wrap; the assertion stops the test before
  // the next line would dereference null.
  ASSERT_NE(errors::As<DeletionRecoveryError>(e), nullptr);
  EXPECT_EQ(errors::As<DeletionRecoveryError>(e)->Path, "/x");
  // The message of this error doesn't mention its cause, so Is is the way to find it.
  EXPECT_TRUE(errors::Is(errors::Make(AccountCommitPendingError{ErrAccountMissing}), ErrAccountMissing));
}

// Dots don't hide a reserved word ("r.o.o.t"), and "hollvane" is caught inside a longer handle.
// "me" and "root" are reserved while "meg" and "roots" are free, and "teamwork" is refused while
// "steam" passes. Upper case is not folded, so "Admin" is not reserved.
TEST(ReservedHandles, Table) {
  struct Case {
    const char* handle;
    bool reserved;
  };
  const Case cases[] = {
      {"a.d.m.i.n", true}, {"my_admin", true}, {"teamwork", true}, {"steam", false},
      {"me", true},        {"meg", false},     {"Admin", false},   {"root", true},
      {"r.o.o.t", true},   {"roots", false},   {"xhollvanex", true}, {"helpdesk", true},
      {"alice", false},    {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle);
    EXPECT_EQ(IsReservedHandle(c.handle), c.reserved);
  }
}

// The accepted codes include the last two table entries, so a scan that stops early fails. A
// trailing space, other letter case and the empty string must be refused.
TEST(DiagnosticCodes, ClosedSet) {
  EXPECT_TRUE(DiagnosticCode{"http.panic"}.Valid());
  EXPECT_TRUE(DiagnosticCode{"unclassified"}.Valid());
  EXPECT_TRUE(DiagnosticCode{"process.schema_unavailable"}.Valid());
  EXPECT_FALSE(DiagnosticCode{"http.panic "}.Valid());
  EXPECT_FALSE(DiagnosticCode{"HTTP.PANIC"}.Valid());
  EXPECT_FALSE(DiagnosticCode{""}.Valid());
}

}  // namespace
}  // namespace hollvane::consts
