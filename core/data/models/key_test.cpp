/*
 * Exercises key cells, fingerprints, Argon2id costs and the two secret holders. The cell tests
 * start from a well-formed cell and spoil one property at a time, or read it as another kind, so
 * each refusal has one cause. The Key and SecretBytes tests look at objects after they are moved
 * from, on purpose, since the emptied source is what they check.
 */
#include "core/data/models/key.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/data/consts/errors.h"
#include "core/data/models/secret_bytes.h"
#include "testing/account_fixtures.h"

namespace hollvane::models {
namespace {

using testing::KeyCell;
using testing::PreviousMasterSecondForm;

TEST(KeyCellEpoch, ReadsEachKindAndRefusesOthers) {
  Bytes password_epoch3(88, 0);
  password_epoch3[0] = 1;
  password_epoch3[1] = 1;
  password_epoch3[27] = 3;  // bytes 24..27 = 0, 0, 0, 3

  // A kind 2 cell of the right size whose first byte is no longer 1, so the format byte alone
  // refuses it.
  Bytes wrong_format = KeyCell(2, 4);
  wrong_format[0] = 2;
  // Still 98 bytes as kind 3 needs, but byte 1 now says 2.
  Bytes wrong_kind_byte = KeyCell(3, 4);
  wrong_kind_byte[1] = 2;

  struct Case {
    const char* name;
    Bytes cell;
    uint8_t kind;
    bool ok;
    uint32_t epoch;
  };
  // The first two rows share one cell: its 88 bytes fit kind 1, while kind 2 wants 66 and refuses
  // it on size.
  const Case cases[] = {
      {"password cell, epoch 3", password_epoch3, 1, true, 3},
      {"password bytes read as recovery (size)", password_epoch3, 2, false, 0},
      {"recovery at a large epoch", KeyCell(2, 0xDEADBEEF), 2, true, 0xDEADBEEF},
      {"secrets", KeyCell(3, 9), 3, true, 9},
      {"previous master", KeyCell(4, 2), 4, true, 2},
      {"second form is kind 5 with epoch 0", PreviousMasterSecondForm(), 5, true, 0},
      {"second form is not kind 4", PreviousMasterSecondForm(), 4, false, 0},
      {"second form with byte 1 set", PreviousMasterSecondForm(1), 5, false, 0},
      {"kind-4 cell is not kind 5", KeyCell(4, 2), 5, false, 0},
      {"format byte 2", wrong_format, 2, false, 0},
      {"kind byte disagrees", wrong_kind_byte, 3, false, 0},
      {"one byte short", Bytes(65, 1), 2, false, 0},
      {"empty", Bytes(), 1, false, 0},
      {"unknown kind 0", Bytes(66, 0), 0, false, 0},
      {"unknown kind 6", Bytes(66, 1), 6, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyCellEpochResult got = KeyCellEpoch(c.cell, c.kind);
    EXPECT_EQ(got.Ok, c.ok);
    // The epoch has meaning only when Ok is true, so refused cells are not compared on it.
    if (c.ok) {
      EXPECT_EQ(got.Epoch, c.epoch);
    }
  }
}

TEST(KeyCellKind, CheckWrapNeedsTheSameNonZeroEpoch) {
  // An Error tests false when it holds no error, so this is the passing case.
  EXPECT_FALSE(KeyCellPassword.CheckWrap(KeyCell(1, 3), 3));
  EXPECT_TRUE(errors::Is(KeyCellPassword.CheckWrap(KeyCell(1, 3), 4), consts::ErrKeyWrapsMismatch));
  // Epoch 0 never passes, even for a cell that holds 0.
  EXPECT_TRUE(errors::Is(KeyCellPassword.CheckWrap(KeyCell(1, 0), 0), consts::ErrKeyWrapsMismatch));
  // The second form has no epoch and so never passes.
  EXPECT_TRUE(errors::Is(KeyCellPreviousMasterV2.CheckWrap(PreviousMasterSecondForm(), 0),
                         consts::ErrKeyWrapsMismatch));
  // Both epochs are 1, so the refusal comes from the cell being of kind 3 rather than 2.
  EXPECT_TRUE(errors::Is(KeyCellRecovery.CheckWrap(KeyCell(3, 1), 1), consts::ErrKeyWrapsMismatch));
}

TEST(Fingerprint, GroupsAreUpperCaseHexInByteOrder) {
  Fingerprint f;
  for (uint8_t i = 0; i < 16; ++i) f.Value[i] = i;
  const std::array<std::string, 8> want = {"0001", "0203", "0405", "0607", "0809", "0A0B", "0C0D", "0E0F"};
  EXPECT_EQ(f.Groups(), want);
  // The last group is made of bytes 14 and 15, so the loop has to reach the end of the value.
  f.Value.fill(0xAB);
  EXPECT_EQ(f.Groups()[7], "ABAB");
}

TEST(Argon2idParams, WeakerWhenAnyParameterIsLower) {
  const Argon2idParams base{65536, 3, 4};
  struct Case {
    Argon2idParams other;
    bool weaker;
  };
  // Each row asks whether base is weaker than other, not the reverse: 32768 KiB in other makes
  // base the stronger one, hence false.
  const Case cases[] = {
      {{65536, 3, 5}, true},   // fewer lanes
      {{131072, 2, 4}, true},  // less memory, though more iterations
      {{65536, 4, 4}, true},
      {{65536, 3, 4}, false},  // itself
      {{32768, 3, 4}, false},
      {{65536, 2, 3}, false},
  };
  for (const Case& c : cases) {
    // The casts make the one-byte fields print as numbers rather than characters.
    SCOPED_TRACE(::testing::Message() << c.other.MemoryKiB << "/" << int(c.other.Iterations) << "/"
                                      << int(c.other.Lanes));
    EXPECT_EQ(base.WeakerThan(c.other), c.weaker);
  }
}

TEST(Key, PrintsRedactedAndWipesWhatItLetsGo) {
  std::array<uint8_t, 32> raw;
  raw.fill(0x42);
  Key key(raw);
  EXPECT_EQ(key.String(), "models.Key(redacted)");
  EXPECT_EQ(key.GoString(), "models.Key(redacted)");
  std::ostringstream out;
  out << key;
  EXPECT_EQ(out.str(), "models.Key(redacted)");

  // The copy is compared while both live; the moves that follow must empty their source and leave
  // key unchanged.
  Key copy = key;
  EXPECT_TRUE(copy == key);
  Key moved = std::move(copy);
  EXPECT_TRUE(moved == key);
  EXPECT_TRUE(copy.IsZero());  // NOLINT: the moved-from key must hold nothing
  Key assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(moved.IsZero());  // NOLINT
  // A default Key is all zero, so this shows that the 0x42 bytes arrived through the move
  // assignment.
  EXPECT_FALSE(assigned == Key());
}

TEST(SecretBytes, CopiesAreDeepAndMovesLeaveNothing) {
  SecretBytes a(std::string_view("abc"));
  SecretBytes b = a;
  EXPECT_EQ(b.view(), "abc");
  SecretBytes c = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT
  EXPECT_EQ(c.view(), "abc");
  // The new text is shorter than the old one, so anything left of "abc" would show.
  c = SecretBytes(std::string_view("xy"));
  EXPECT_EQ(c.view(), "xy");
  c.Clear();
  EXPECT_TRUE(c.empty());
  // b was copied from a before a was moved and c cleared, so neither may reach its bytes.
  EXPECT_EQ(b.view(), "abc");
}

}  // namespace
}  // namespace hollvane::models
