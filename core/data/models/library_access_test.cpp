/*
 * Runs LibraryAccess::Valid over a table of records. Each row starts from a valid guest or
 * protected record, or one built at another key epoch, and applies a small change, so a failing
 * row points at one rule. The rows follow the rules in turn: the guest's empty keys, the format
 * and mode, the account fields, the three wraps, then the previous-master wrap.
 */
#include "core/data/models/library_access.h"

#include <gtest/gtest.h>

#include "testing/account_fixtures.h"

namespace hollvane::models {
namespace {

using testing::KeyCell;
using testing::PreviousMasterSecondForm;
using testing::ProtectedKeySet;

// Format 1, generation 1 and a zero key set: the least a valid guest record needs.
LibraryAccess Guest() { return LibraryAccess{1, 1, "guest", {}}; }
// The default epoch 4 leaves room for a previous-master wrap at 3, below the key epoch, and one at
// 4, which is not.
LibraryAccess Protected(uint32_t epoch = 4) { return LibraryAccess{1, 2, "protected", ProtectedKeySet(7, epoch, 3)}; }

TEST(LibraryAccess, Valid) {
  struct Case {
    const char* name;
    LibraryAccess access;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each works
    // only on the record it is given.
    void (*change)(LibraryAccess&);
    bool valid;
  };
  // Rows that pass an epoch to Protected move the wraps along with the key epoch. With
  // Protected(0) they still agree with each other, so the refusal rests on the key epoch being 0.
  // The second form is tried under 2 and under 1 because 2 is the lowest epoch that accepts it.
  const Case cases[] = {
      {"initial guest row", Guest(), [](LibraryAccess&) {}, true},
      {"guest at generation 0", Guest(), [](LibraryAccess& a) { a.Generation = 0; }, false},
      {"guest with a public key", Guest(), [](LibraryAccess& a) { a.Keys.PublicKey = Bytes(32, 1); }, false},
      {"guest with a keys revision", Guest(), [](LibraryAccess& a) { a.Keys.KeysRevision = 1; }, false},
      {"guest with a previous-master wrap", Guest(),
       [](LibraryAccess& a) { a.Keys.PreviousMaster = PreviousMasterSecondForm(); }, false},
      {"guest in format 2", Guest(), [](LibraryAccess& a) { a.FormatVersion = 2; }, false},
      {"protected", Protected(), [](LibraryAccess&) {}, true},
      {"protected in format 2", Protected(), [](LibraryAccess& a) { a.FormatVersion = 2; }, false},
      {"mode with a capital P", Protected(), [](LibraryAccess& a) { a.Mode = "Protected"; }, false},
      {"unknown mode", Protected(), [](LibraryAccess& a) { a.Mode = ""; }, false},
      {"protected without keys", Protected(), [](LibraryAccess& a) { a.Keys = {}; }, false},
      {"protected without an account", Protected(), [](LibraryAccess& a) { a.Keys.AccountID = 0; }, false},
      {"protected at keys revision 0", Protected(), [](LibraryAccess& a) { a.Keys.KeysRevision = 0; }, false},
      {"protected with a 31-byte public key", Protected(), [](LibraryAccess& a) { a.Keys.PublicKey.pop_back(); },
       false},
      {"protected at key epoch 0, wraps at 0", Protected(0), [](LibraryAccess&) {}, false},
      {"password wrap at epoch 3 under 4", Protected(), [](LibraryAccess& a) { a.Keys.Password = KeyCell(1, 3); },
       false},
      {"recovery wrap of kind 3", Protected(), [](LibraryAccess& a) { a.Keys.Recovery = KeyCell(3, 4); }, false},
      {"secrets wrap of kind 2", Protected(), [](LibraryAccess& a) { a.Keys.Secrets = KeyCell(2, 4); }, false},
      {"previous master kind 4 at 3 under 4", Protected(),
       [](LibraryAccess& a) { a.Keys.PreviousMaster = KeyCell(4, 3); }, true},
      {"previous master kind 4 at 4 under 4", Protected(),
       [](LibraryAccess& a) { a.Keys.PreviousMaster = KeyCell(4, 4); }, false},
      {"previous master kind 4 at 0", Protected(), [](LibraryAccess& a) { a.Keys.PreviousMaster = KeyCell(4, 0); },
       false},
      {"second form under 2", Protected(2), [](LibraryAccess& a) { a.Keys.PreviousMaster = PreviousMasterSecondForm(); },
       true},
      {"second form under 1", Protected(1), [](LibraryAccess& a) { a.Keys.PreviousMaster = PreviousMasterSecondForm(); },
       false},
      {"66 bytes beginning 5, 1", Protected(), [](LibraryAccess& a) { a.Keys.PreviousMaster = PreviousMasterSecondForm(1); },
       false},
      {"previous master of kind 2", Protected(), [](LibraryAccess& a) { a.Keys.PreviousMaster = KeyCell(2, 3); },
       false},
      {"top epoch compared without sign", Protected(0xFFFFFFFF),
       [](LibraryAccess& a) { a.Keys.PreviousMaster = KeyCell(4, 0x80000000); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is const, so the change is made to a copy.
    LibraryAccess access = c.access;
    c.change(access);
    EXPECT_EQ(access.Valid(), c.valid);
  }
}

}  // namespace
}  // namespace hollvane::models
