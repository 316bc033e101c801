// The line-program reader over hand-made programs: which row covers an
// address, the file table of both header layouts, and malformed input.
#include "core/data/adapters/log/stack_frames_line_table.h"

#include <dwarf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace hollvane::adapters {
namespace {

// A little-endian byte string, built up field by field.
struct LtBytes {
  std::string b;
  LtBytes& U8(uint64_t v) { return Fixed(v, 1); }
  LtBytes& Fixed(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
    return *this;
  }
  LtBytes& Uleb(uint64_t v) {
    do {
      uint8_t byte = v & 0x7f;
      v >>= 7;
      b += static_cast<char>(byte | (v != 0 ? 0x80 : 0));
    } while (v != 0);
    return *this;
  }
  LtBytes& Sleb(int64_t v) {
    bool more = true;
    while (more) {
      uint8_t byte = v & 0x7f;
      v >>= 7;
      more = !((v == 0 && (byte & 0x40) == 0) || (v == -1 && (byte & 0x40) != 0));
      b += static_cast<char>(byte | (more ? 0x80 : 0));
    }
    return *this;
  }
  LtBytes& Str(const std::string& s) {
    b += s;
    b += '\0';
    return *this;
  }
};

constexpr int kLtOpcodeBase = 13, kLtLineBase = -5, kLtLineRange = 14;

// Two sequences, [0x1000, 0x1020) and [0x2000, 0x2008): rows
//   0x1000 line 10 · 0x1004 line 12 · 0x1004 line 13 (same address, later)
//   0x1010 line 20 file 2 · end 0x1020
//   0x2000 line 100 · end 0x2008
// in a unit of the given version, with a file table "a.cpp" in the unit's
// folder and "/abs/b.h", and "inc/c.h" in a relative folder.
std::string LtProgram(int version) {
  LtBytes header;
  header.U8(1).U8(1).U8(1).U8(static_cast<uint8_t>(kLtLineBase)).U8(kLtLineRange).U8(kLtOpcodeBase);
  for (int len : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1}) header.U8(len);
  if (version >= 5) {
    header.U8(1).Uleb(DW_LNCT_path).Uleb(DW_FORM_string);
    header.Uleb(2).Str("/src/unit").Str("inc");
    header.U8(2).Uleb(DW_LNCT_path).Uleb(DW_FORM_string).Uleb(DW_LNCT_directory_index).Uleb(DW_FORM_udata);
    header.Uleb(3).Str("a.cpp").Uleb(0).Str("/abs/b.h").Uleb(0).Str("c.h").Uleb(1);
  } else {
    header.Str("inc").Str("");
    header.Str("a.cpp").Uleb(0).Uleb(0).Uleb(0);
    header.Str("/abs/b.h").Uleb(0).Uleb(0).Uleb(0);
    header.Str("c.h").Uleb(1).Uleb(0).Uleb(0);
    header.Str("");
  }
  // File numbers: version 5 counts from 0, earlier versions from 1.
  const int first = version >= 5 ? 0 : 1;
  auto special = [](int addr_advance, int line_advance) {
    return static_cast<uint64_t>((line_advance - kLtLineBase) + kLtLineRange * addr_advance + kLtOpcodeBase);
  };
  LtBytes prog;
  auto set_address = [&](uint64_t a) { prog.U8(0).Uleb(9).U8(DW_LNE_set_address).Fixed(a, 8); };
  auto end_sequence = [&] { prog.U8(0).Uleb(1).U8(DW_LNE_end_sequence); };
  set_address(0x1000);
  prog.U8(DW_LNS_set_file).Uleb(first);
  prog.U8(DW_LNS_advance_line).Sleb(9).U8(DW_LNS_copy);                   // 0x1000 line 10
  prog.U8(DW_LNS_set_column).Uleb(7);                                     // an operand to skip
  prog.U8(special(4, 2));                                                 // 0x1004 line 12
  prog.U8(special(0, 1));                                                 // 0x1004 line 13
  prog.U8(DW_LNS_set_file).Uleb(first + 1);
  prog.U8(DW_LNS_fixed_advance_pc).Fixed(0xc, 2).U8(DW_LNS_advance_line).Sleb(7).U8(DW_LNS_copy);  // 0x1010 l20
  prog.U8(DW_LNS_advance_pc).Uleb(0x10);
  end_sequence();  // 0x1020
  set_address(0x2000);
  prog.U8(DW_LNS_advance_line).Sleb(99).U8(DW_LNS_copy);  // 0x2000 line 100
  prog.U8(DW_LNS_const_add_pc);                            // (255 - 13) / 14 = 17 bytes on
  prog.U8(0).Uleb(2).U8(DW_LNE_set_discriminator).Uleb(3);
  end_sequence();  // 0x2011

  LtBytes unit;
  unit.Fixed(version, 2);
  if (version >= 5) unit.U8(8).U8(0);
  unit.Fixed(header.b.size(), 4);
  unit.b += header.b + prog.b;
  LtBytes whole;
  whole.Fixed(unit.b.size(), 4);
  return "padding before the unit" + whole.b + unit.b;
}

constexpr uint64_t kLtUnitOffset = sizeof("padding before the unit") - 1;

// Asked in the program's order and backwards, since a lookup learns the
// sequences only as far as it needs them.
TEST(DwarfLineTableTest, TheRowCoveringEachAddress) {
  for (auto [version, backwards] : {std::pair{4, false}, {5, false}, {5, true}}) {
    SCOPED_TRACE(::testing::Message() << "version " << version << (backwards ? " backwards" : ""));
    const std::string section = LtProgram(version);
    auto table = DwarfLineTable::Parse({section, "", ""}, kLtUnitOffset, "/build/dir");
    ASSERT_TRUE(table.has_value());
    const uint64_t first = version >= 5 ? 0 : 1;
    struct Case {
      uint64_t address;
      std::optional<std::pair<uint64_t, int64_t>> row;  // file, line
    };
    std::vector<Case> cases = {
        {0x0fff, std::nullopt},  // before any sequence
        {0x1000, {{first, 10}}},
        {0x1003, {{first, 10}}},
        {0x1004, {{first, 13}}},  // two rows at one address: the later
        {0x100f, {{first, 13}}},
        {0x1010, {{first + 1, 20}}},
        {0x101f, {{first + 1, 20}}},
        {0x1020, std::nullopt},  // the end of a sequence is outside it
        {0x1800, std::nullopt},  // between sequences
        {0x2000, {{1, 100}}},  // registers start again: file 1
        {0x2010, {{1, 100}}},
        {0x2011, std::nullopt},
    };
    if (backwards) std::reverse(cases.begin(), cases.end());
    for (const auto& c : cases) {
      auto row = table->RowAt(c.address);
      ASSERT_EQ(row.has_value(), c.row.has_value()) << std::hex << c.address;
      if (row) {
        EXPECT_EQ(std::make_pair(row->File, row->Line), *c.row) << std::hex << c.address;
      }
    }
  }
}

TEST(DwarfLineTableTest, FileNamesAreJoinedWithTheirFolders) {
  const std::string v5 = LtProgram(5), v4 = LtProgram(4);
  auto five = DwarfLineTable::Parse({v5, "", ""}, kLtUnitOffset, "/ignored");
  auto four = DwarfLineTable::Parse({v4, "", ""}, kLtUnitOffset, "/build/dir");
  ASSERT_TRUE(five && four);
  EXPECT_EQ(five->Files(), (std::vector<std::string>{"/src/unit/a.cpp", "/abs/b.h", "inc/c.h"}));
  // Before version 5 the first folder is the unit's own and file 0 is no file.
  EXPECT_EQ(four->Files(), (std::vector<std::string>{"", "/build/dir/a.cpp", "/abs/b.h", "inc/c.h"}));
}

TEST(DwarfLineTableTest, StringsInTheStringSections) {
  LtBytes header;
  header.U8(1).U8(1).U8(1).U8(static_cast<uint8_t>(kLtLineBase)).U8(kLtLineRange).U8(kLtOpcodeBase);
  for (int len : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1}) header.U8(len);
  const std::string line_str = std::string("x\0/dir\0", 7), str = std::string("yy\0name.cpp\0", 12);
  header.U8(1).Uleb(DW_LNCT_path).Uleb(DW_FORM_line_strp).Uleb(1).Fixed(2, 4);
  header.U8(3).Uleb(DW_LNCT_path).Uleb(DW_FORM_strp).Uleb(DW_LNCT_directory_index).Uleb(DW_FORM_data1);
  header.Uleb(DW_LNCT_MD5).Uleb(DW_FORM_data16);
  header.Uleb(1).Fixed(3, 4).U8(0).Fixed(0, 8).Fixed(0, 8);
  LtBytes unit;
  unit.Fixed(5, 2).U8(8).U8(0).Fixed(header.b.size(), 4);
  unit.b += header.b;
  LtBytes whole;
  whole.Fixed(unit.b.size(), 4);
  const std::string section = whole.b + unit.b;
  auto table = DwarfLineTable::Parse({section, line_str, str}, 0, "");
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->Files(), (std::vector<std::string>{"/dir/name.cpp"}));
  EXPECT_FALSE(table->RowAt(0).has_value());  // a unit with no rows
}

// A long sequence is entered in the middle: each address of 1 000 rows
// (every fifth one sharing its address with the row before it) gives the
// row a run from the start gives.
TEST(DwarfLineTableTest, LongSequencesGiveTheSameRowsFromTheMiddle) {
  LtBytes header;
  header.U8(1).U8(1).U8(1).U8(static_cast<uint8_t>(kLtLineBase)).U8(kLtLineRange).U8(kLtOpcodeBase);
  for (int len : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1}) header.U8(len);
  header.U8(1).Uleb(DW_LNCT_path).Uleb(DW_FORM_string).Uleb(1).Str("/d");
  header.U8(1).Uleb(DW_LNCT_path).Uleb(DW_FORM_string).Uleb(1).Str("f.cpp");
  LtBytes prog;
  prog.U8(0).Uleb(9).U8(DW_LNE_set_address).Fixed(0x4000, 8).U8(DW_LNS_copy);
  std::vector<std::pair<uint64_t, int64_t>> rows{{0x4000, 1}};  // address, line
  for (int i = 1; i < 1000; ++i) {
    const int advance = i % 5 == 0 ? 0 : 3;
    const int line = i % 7 == 0 ? -2 : 1;
    prog.U8(static_cast<uint64_t>((line - kLtLineBase) + kLtLineRange * advance + kLtOpcodeBase));
    rows.emplace_back(rows.back().first + advance, rows.back().second + line);
  }
  prog.U8(DW_LNS_advance_pc).Uleb(4);
  prog.U8(0).Uleb(1).U8(DW_LNE_end_sequence);
  LtBytes unit;
  unit.Fixed(5, 2).U8(8).U8(0).Fixed(header.b.size(), 4);
  unit.b += header.b + prog.b;
  LtBytes whole;
  whole.Fixed(unit.b.size(), 4);
  const std::string section = whole.b + unit.b;
  auto table = DwarfLineTable::Parse({section, "", ""}, 0, "");
  ASSERT_TRUE(table.has_value());
  const uint64_t end = rows.back().first + 4;
  for (uint64_t a = 0x3fff; a <= end; ++a) {
    std::optional<int64_t> want;
    for (const auto& [addr, line] : rows) {
      if (addr <= a && a < end) want = line;  // the last row not past the address
    }
    auto got = table->RowAt(a);
    ASSERT_EQ(got.has_value(), want.has_value()) << std::hex << a;
    if (got) {
      ASSERT_EQ(got->Line, *want) << std::hex << a;
    }
  }
}

// Every cut of a unit, and every byte of it changed, reads as no unit or as
// some answer: never a read outside the section.
TEST(DwarfLineTableTest, TruncatedOrDamagedUnitsAreReadSafely) {
  const std::string whole = LtProgram(5);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const std::string part = whole.substr(0, cut);
    if (auto t = DwarfLineTable::Parse({part, "", ""}, kLtUnitOffset, "")) (void)t->RowAt(0x1004);
  }
  for (size_t at = kLtUnitOffset; at < whole.size(); ++at) {
    for (char v : {'\0', '\x7f', '\xff'}) {
      std::string damaged = whole;
      damaged[at] = v;
      if (auto t = DwarfLineTable::Parse({damaged, "", ""}, kLtUnitOffset, "")) {
        for (uint64_t a : {0x1000, 0x1004, 0x2000}) (void)t->RowAt(a);
      }
    }
  }
  EXPECT_FALSE(DwarfLineTable::Parse({whole, "", ""}, whole.size(), "").has_value());
}

}  // namespace
}  // namespace hollvane::adapters
