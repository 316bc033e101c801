// A small unit built byte by byte: a routine holding an inlined call whose
// code lies in two ranges, beside another routine; then the same unit
// truncated and with a looping sibling. The real program's units are
// compared with libdw in stack_frames_test.cpp.
#include "core/data/adapters/log/stack_frames_units.h"

#include <dwarf.h>
#include <gtest/gtest.h>

#include <string>

namespace hollvane::adapters {
namespace {

class DuBytes {
 public:
  DuBytes& U8(uint64_t v) { return Le(v, 1); }
  DuBytes& U16(uint64_t v) { return Le(v, 2); }
  DuBytes& U32(uint64_t v) { return Le(v, 4); }
  DuBytes& U64(uint64_t v) { return Le(v, 8); }
  DuBytes& Uleb(uint64_t v) {
    do {
      uint8_t b = v & 0x7f;
      v >>= 7;
      out_ += static_cast<char>(v != 0 ? b | 0x80 : b);
    } while (v != 0);
    return *this;
  }
  DuBytes& Str(const std::string& s) {
    out_ += s;
    out_ += '\0';
    return *this;
  }
  size_t Size() const { return out_.size(); }
  // Overwrites 4 bytes at `at` (a reference or a length filled in later).
  void Patch32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  }
  const std::string& Bytes() const { return out_; }

 private:
  DuBytes& Le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xff);
    return *this;
  }
  std::string out_;
};

struct DuUnit {
  std::string info, abbrev, aranges, rnglists;
  size_t outer = 0, inlined = 0, other = 0, outer_sibling = 0;

  DwarfInfoSections Sections() const {
    DwarfInfoSections s;
    s.Info = info;
    s.Abbrev = abbrev;
    s.Aranges = aranges;
    s.RngLists = rnglists;
    return s;
  }
};

// Routine "_Z5outerv" at [0x1100, 0x1200) holds a call of "inline_me"
// (named only by its abstract entry) at [0x1110, 0x1120) and
// [0x1140, 0x1148); routine "_Z5otherv" at [0x1200, 0x1210).
DuUnit DuMakeUnit() {
  DuUnit u;
  DuBytes ab;
  ab.Uleb(1).Uleb(DW_TAG_compile_unit).U8(1);
  ab.Uleb(DW_AT_low_pc).Uleb(DW_FORM_addr).Uleb(DW_AT_high_pc).Uleb(DW_FORM_data8);
  ab.Uleb(DW_AT_stmt_list).Uleb(DW_FORM_sec_offset).Uleb(DW_AT_comp_dir).Uleb(DW_FORM_string).Uleb(0).Uleb(0);
  ab.Uleb(2).Uleb(DW_TAG_subprogram).U8(1);
  ab.Uleb(DW_AT_linkage_name).Uleb(DW_FORM_string).Uleb(DW_AT_low_pc).Uleb(DW_FORM_addr);
  ab.Uleb(DW_AT_high_pc).Uleb(DW_FORM_data4).Uleb(DW_AT_sibling).Uleb(DW_FORM_ref4).Uleb(0).Uleb(0);
  ab.Uleb(3).Uleb(DW_TAG_inlined_subroutine).U8(0);
  ab.Uleb(DW_AT_abstract_origin).Uleb(DW_FORM_ref4).Uleb(DW_AT_ranges).Uleb(DW_FORM_sec_offset);
  ab.Uleb(DW_AT_call_file).Uleb(DW_FORM_data1).Uleb(DW_AT_call_line).Uleb(DW_FORM_data2).Uleb(0).Uleb(0);
  ab.Uleb(4).Uleb(DW_TAG_subprogram).U8(0);
  ab.Uleb(DW_AT_name).Uleb(DW_FORM_string).Uleb(DW_AT_inline).Uleb(DW_FORM_data1).Uleb(0).Uleb(0);
  // A declaration and a namespace of fixed-size forms: passed without
  // being decoded.
  ab.Uleb(5).Uleb(DW_TAG_subprogram).U8(0);
  ab.Uleb(DW_AT_name).Uleb(DW_FORM_strp).Uleb(DW_AT_declaration).Uleb(DW_FORM_flag_present).Uleb(0).Uleb(0);
  ab.Uleb(6).Uleb(DW_TAG_namespace).U8(1);
  ab.Uleb(DW_AT_name).Uleb(DW_FORM_strp).Uleb(DW_AT_sibling).Uleb(DW_FORM_ref4).Uleb(0).Uleb(0);
  ab.Uleb(0);
  u.abbrev = ab.Bytes();

  DuBytes in;
  in.U32(0).U16(5).U8(DW_UT_compile).U8(8).U32(0);  // length filled in below
  in.Uleb(1).U64(0x1000).U64(0x1000).U32(0).Str("/src");
  in.Uleb(5).U32(0);
  in.Uleb(6).U32(0);
  const size_t namespace_sibling = in.Size();
  in.U32(0);
  in.Uleb(5).U32(0).Uleb(0);
  in.Patch32(namespace_sibling, static_cast<uint32_t>(in.Size()));
  const size_t abstract = in.Size();
  in.Uleb(4).Str("inline_me").U8(DW_INL_inlined);
  u.outer = in.Size();
  in.Uleb(2).Str("_Z5outerv").U64(0x1100).U32(0x100);
  u.outer_sibling = in.Size();
  in.U32(0);
  u.inlined = in.Size();
  in.Uleb(3).U32(static_cast<uint32_t>(abstract)).U32(12).U8(1).U16(42);
  in.Uleb(0);
  u.other = in.Size();
  in.Patch32(u.outer_sibling, static_cast<uint32_t>(u.other));
  in.Uleb(2).Str("_Z5otherv").U64(0x1200).U32(0x10);
  const size_t other_sibling = in.Size();
  in.U32(0);
  in.Uleb(0);  // the end of the unit's children
  in.Patch32(other_sibling, static_cast<uint32_t>(in.Size()));
  in.Patch32(0, static_cast<uint32_t>(in.Size() - 4));
  u.info = in.Bytes();

  DuBytes rl;
  rl.U32(0).U16(5).U8(8).U8(0).U32(0);  // 12 bytes of header
  rl.U8(DW_RLE_base_address).U64(0x1100);
  rl.U8(DW_RLE_offset_pair).Uleb(0x10).Uleb(0x20);
  rl.U8(DW_RLE_offset_pair).Uleb(0x40).Uleb(0x48);
  rl.U8(DW_RLE_end_of_list);
  rl.Patch32(0, static_cast<uint32_t>(rl.Size() - 4));
  u.rnglists = rl.Bytes();

  DuBytes ar;
  ar.U32(0).U16(2).U32(0).U8(8).U8(0).U32(0);  // header, padded to 16
  ar.U64(0x1000).U64(0x1000).U64(0).U64(0);
  ar.Patch32(0, static_cast<uint32_t>(ar.Size() - 4));
  u.aranges = ar.Bytes();
  return u;
}

std::string DuDescribed(DwarfUnits& units, uint64_t address) {
  std::optional<DwarfUnitAt> at = units.At(address);
  if (!at) return "none";
  std::string out = at->CompDir;
  for (const DwarfScope& s : at->Scopes) {
    bool linkage = false;
    const std::string name = units.NameOf(*at, s, linkage);
    out += " | " + name + (linkage ? " (linkage)" : "");
    if (s.Tag == DW_TAG_inlined_subroutine) out += " called at " + std::to_string(s.CallFile) + ":" + std::to_string(s.CallLine);
  }
  return out;
}

TEST(DwarfUnitsTest, ScopesAroundEachAddress) {
  const DuUnit u = DuMakeUnit();
  DwarfUnits units(u.Sections());
  const struct {
    uint64_t address;
    const char* want;
  } cases[] = {
      {0x1115, "/src | _Z5outerv (linkage) | inline_me called at 1:42"},
      {0x1147, "/src | _Z5outerv (linkage) | inline_me called at 1:42"},  // the call's second range
      {0x1130, "/src | _Z5outerv (linkage)"},                             // between the call's ranges
      {0x1148, "/src | _Z5outerv (linkage)"},                             // a range's end is outside it
      {0x1203, "/src | _Z5otherv (linkage)"},
      {0x1050, "/src"},  // in the unit, in no routine
      {0x2000, "none"},  // past the unit's range
      {0x0fff, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(DuDescribed(units, c.address), c.want) << std::hex << c.address;
  std::optional<DwarfUnitAt> at = units.At(0x1115);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->Offset, 0u);
  EXPECT_EQ(at->StmtList, 0u);
}

// An inline routine compiled into several units keeps the code of its first
// copy, and the linker maps each unit's description onto it: the first
// unit that claims an address describes it.
TEST(DwarfUnitsTest, OfUnitsClaimingOneAddressTheFirstDescribesIt) {
  const DuUnit u = DuMakeUnit();
  std::string second = u.info;
  second.replace(second.find("/src"), 4, "/two");
  DuUnit both = u;
  both.info = u.info + second;
  DuBytes ar;
  for (uint32_t unit : {0u, static_cast<uint32_t>(u.info.size())}) {
    const size_t set = ar.Size();
    ar.U32(0).U16(2).U32(unit).U8(8).U8(0).U32(0);
    ar.U64(0x1000).U64(0x1000).U64(0).U64(0);
    ar.Patch32(set, static_cast<uint32_t>(ar.Size() - set - 4));
  }
  both.aranges = ar.Bytes();
  DwarfUnits units(both.Sections());
  for (uint64_t address : {0x1000, 0x1115, 0x1203, 0x1fff}) {
    std::optional<DwarfUnitAt> at = units.At(address);
    ASSERT_TRUE(at) << std::hex << address;
    EXPECT_EQ(at->Offset, 0u) << std::hex << address;
    EXPECT_EQ(at->CompDir, "/src") << std::hex << address;
  }
  EXPECT_EQ(DuDescribed(units, 0x1115), "/src | _Z5outerv (linkage) | inline_me called at 1:42");
}

// Every cut of the unit or of its abbreviations is read without a crash
// or a hang; what is answered comes from the part that is there.
TEST(DwarfUnitsTest, TruncatedDataIsReadSafely) {
  const DuUnit whole = DuMakeUnit();
  for (size_t cut = 0; cut < whole.info.size(); ++cut) {
    DuUnit u = whole;
    u.info.resize(cut);
    DwarfUnits units(u.Sections());
    // The header's length now runs past the section: the unit is refused.
    EXPECT_EQ(DuDescribed(units, 0x1115), "none") << cut;
  }
  for (size_t cut = 0; cut < whole.abbrev.size(); ++cut) {
    DuUnit u = whole;
    u.abbrev.resize(cut);
    DwarfUnits units(u.Sections());
    const std::string got = DuDescribed(units, 0x1115);
    EXPECT_TRUE(got == "none" || got.starts_with("/src")) << cut << ": " << got;
  }
  for (size_t cut = 0; cut < whole.rnglists.size(); ++cut) {
    DuUnit u = whole;
    u.rnglists.resize(cut);
    DwarfUnits units(u.Sections());
    EXPECT_EQ(DuDescribed(units, 0x1130), "/src | _Z5outerv (linkage)") << cut;
  }
}

// A sibling that points back at its own entry would make the walk go round
// for ever; the walk gives up instead. So does a reference loop between
// abstract origins.
TEST(DwarfUnitsTest, LoopingReferencesEndTheWalk) {
  DuUnit u = DuMakeUnit();
  DuBytes self;
  self.U32(static_cast<uint32_t>(u.outer));
  u.info.replace(u.outer_sibling, 4, self.Bytes());
  DwarfUnits looping(u.Sections());
  EXPECT_EQ(DuDescribed(looping, 0x1203), "/src");

  DuUnit v = DuMakeUnit();
  DuBytes to_itself;
  to_itself.U32(static_cast<uint32_t>(v.inlined));
  v.info.replace(v.inlined + 1, 4, to_itself.Bytes());  // the call's abstract origin: itself
  DwarfUnits origin_loop(v.Sections());
  EXPECT_EQ(DuDescribed(origin_loop, 0x1115), "/src | _Z5outerv (linkage) |  called at 1:42");
}

}  // namespace
}  // namespace hollvane::adapters
