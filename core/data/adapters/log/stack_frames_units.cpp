/*
 * Finds, for a code address, the DWARF unit that covers it and the nested routines and blocks
 * around it, and gives their names when asked. The constructor turns .debug_aranges into a sorted
 * list of ranges; At searches that list, opens the unit through Prepared and walks its entries
 * with ScopesAt, which steps over what it can by Passed and After and decodes the rest with Read.
 * NameOf takes a unit and a scope that At returned and follows references until it meets a name.
 * Abbreviation tables are parsed by AbbrevsAt and shared through abbrevs_. Entry positions are
 * offsets from the start of .debug_info.
 */
#include "core/data/adapters/log/stack_frames_units.h"

#include <dwarf.h>

#include <algorithm>
#include <iterator>

#include "core/data/adapters/log/stack_frames_bytes.h"

namespace hollvane::adapters {

using dwarf_bytes::ByteReader;
using dwarf_bytes::StringAt;

namespace {

// At this depth ScopesAt stops descending and keeps the scopes found so far, while After gives up
// and reports failure.
constexpr int kMaxDepth = 64;      // nesting of scopes, and of skipped children
// NameOf reads the scope's own entry and up to 16 references from it, so references that form a
// cycle end with no name.
constexpr int kMaxChain = 16;      // abstract origins and declarations followed, as libdw
// Codes index the table vector directly, so a single huge code would make AbbrevsAt allocate that
// many slots.
constexpr uint64_t kMaxAbbrevCode = 1 << 20;
// The attribute of a definition that names the declaration it defines (a
// member function's body outside its class).
constexpr uint64_t kAtDefinitionOf = 0x47;

// Passed and ScopesAt both rely on this set: Passed refuses to skip such an entry when it has code
// ranges, and ScopesAt then tests it against the address.
bool ScopeTag(uint64_t tag) {
  return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine || tag == DW_TAG_lexical_block ||
         tag == DW_TAG_try_block || tag == DW_TAG_catch_block;
}

// The bytes a value of `form` takes when that does not depend on the value.
std::optional<uint64_t> FixedFormSize(uint64_t form, uint8_t address_size, uint8_t offset_size, uint16_t version) {
  // These sizes must match the bytes Read consumes for the same form, because AbbrevsAt adds them
  // up to let Passed jump over entries undecoded. Forms of varying length, such as udata, string
  // or block, give nullopt, and so do unknown ones.
  switch (form) {
    case DW_FORM_addr: return address_size;
    case DW_FORM_data1: case DW_FORM_ref1: case DW_FORM_flag: case DW_FORM_strx1: case DW_FORM_addrx1: return 1;
    case DW_FORM_data2: case DW_FORM_ref2: case DW_FORM_strx2: case DW_FORM_addrx2: return 2;
    case DW_FORM_strx3: case DW_FORM_addrx3: return 3;
    case DW_FORM_data4: case DW_FORM_ref4: case DW_FORM_ref_sup4: case DW_FORM_strx4: case DW_FORM_addrx4: return 4;
    case DW_FORM_data8: case DW_FORM_ref8: case DW_FORM_ref_sig8: case DW_FORM_ref_sup8: return 8;
    case DW_FORM_data16: return 16;
    case DW_FORM_strp: case DW_FORM_line_strp: case DW_FORM_sec_offset: case DW_FORM_strp_sup:
    case DW_FORM_GNU_ref_alt: case DW_FORM_GNU_strp_alt:
      return offset_size;
    // DWARF 2 gave this reference the size of an address; later versions use the unit's offset
    // size.
    case DW_FORM_ref_addr: return version <= 2 ? address_size : offset_size;
    // Neither form stores bytes in the entry: the flag is true by being listed, and the constant
    // sits in the abbreviation table.
    case DW_FORM_flag_present: case DW_FORM_implicit_const: return 0;
    default: return std::nullopt;
  }
}

}  // namespace

// A value as its form gives it: a number, or a string in place.
struct DwarfUnits::Value {
  uint64_t Number = 0;
  std::string_view Text;
  bool IsText = false;
};

// One entry, with the attributes a walk needs in their raw form. Kept small:
// a walk reads thousands of them.
struct DwarfUnits::Entry {
  // AttrsEnd is where the attributes stop: the first child if the entry has children, otherwise
  // the next entry in the list.
  uint64_t Offset = 0, AttrsEnd = 0;
  const Abbrev* A = nullptr;  // nullptr for the entry that ends a list of children
  // Sibling, AbstractOrigin and Declaration are section offsets, already converted by Read. They
  // stay empty when the attribute is missing or its form is not a plain reference, such as a type
  // signature.
  std::optional<uint64_t> Sibling, LowPc, HighPc, Ranges, AbstractOrigin, Declaration, StmtList;
  // These tell how to take the numbers above: as an index to look up through the unit's bases or,
  // for HighPc, as a length counted from LowPc.
  bool LowPcIsIndex = false, HighPcIsOffset = false, HighPcIsIndex = false, RangesIsIndex = false;
  uint64_t CallFile = 0, CallLine = 0;
};

// The names and bases of an entry, read only where they are asked for:
// (form, value), resolved once the unit's bases are known.
struct DwarfUnits::Names {
  // The form travels with the value because it decides which string section Text reads.
  std::optional<std::pair<uint64_t, Value>> Name, Linkage, MipsLinkage, CompDir;
  // Prepared copies these from the unit's own entry into the Unit, taking a missing one as 0.
  std::optional<uint64_t> StrOffsetsBase, AddrBase, RngListsBase;
};

// Reads one set of ranges per turn. A set whose length runs past the section stops the loop but
// keeps the ranges gathered before it; a set with an address size other than 4 or 8 is stepped
// over.
DwarfUnits::DwarfUnits(const DwarfInfoSections& sections) : s_(sections) {
  size_t pos = 0;
  while (pos < s_.Aranges.size()) {
    ByteReader r(s_.Aranges, pos);
    size_t offset_size = 4;
    const uint64_t length = r.InitialLength(offset_size);
    // The length is compared with the bytes left instead of being added to the position first, so
    // a huge value cannot wrap around.
    if (!r.ok() || length > s_.Aranges.size() - r.pos()) break;
    const size_t set_end = r.pos() + length;
    r.Fixed(2);  // version
    const uint64_t unit = r.Fixed(offset_size);
    const uint8_t address_size = r.U8(), segment_size = r.U8();
    if (!r.ok()) break;
    if (address_size == 4 || address_size == 8) {
      // Tuples begin at a multiple of their size from the set's start.
      const size_t tuple = 2 * address_size + segment_size;
      // With 8-byte addresses and 4-byte offsets the header takes 4 + 2 + 4 + 1 + 1 = 12 bytes and
      // a tuple 16, so the first tuple starts (12 + 15) / 16 * 16 = 16 bytes into the set.
      const size_t header = r.pos() - pos;
      size_t at = pos + (header + tuple - 1) / tuple * tuple;
      while (at + tuple <= set_end) {
        ByteReader t(s_.Aranges.substr(0, set_end), at);
        t.Skip(segment_size);
        const uint64_t low = t.Fixed(address_size), size = t.Fixed(address_size);
        // A pair of zeros ends the set. An empty range at a nonzero address does not end it and is
        // merely dropped below, since it can hold no address.
        if (!t.ok() || (low == 0 && size == 0)) break;
        if (size > 0) ranges_.push_back({low, low + size, unit});
        at += tuple;
      }
    }
    pos = set_end;
  }
  // Stable: of units that claim the same code, the first stays first.
  std::stable_sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.Low < b.Low; });
}

// The key includes the sizes and version because FixedSize and SiblingAt depend on them: the same
// table gives other byte counts for a unit with other sizes. A malformed table is kept as an empty
// one, so later calls return nullptr without parsing it again.
const std::vector<DwarfUnits::Abbrev>* DwarfUnits::AbbrevsAt(uint64_t offset, const Unit& u) {
  const auto key = std::make_tuple(offset, u.AddressSize, u.OffsetSize, u.Version);
  if (auto it = abbrevs_.find(key); it != abbrevs_.end()) return it->second.empty() ? nullptr : &it->second;
  std::vector<Abbrev>& table = abbrevs_[key];
  ByteReader r(s_.Abbrev, offset);
  while (r.ok()) {
    const uint64_t code = r.Uleb();
    if (!r.ok() || code == 0) break;
    if (code > kMaxAbbrevCode) {
      table.clear();
      break;
    }
    Abbrev a;
    a.Tag = r.Uleb();
    a.Children = r.U8() != 0;
    while (r.ok()) {
      const uint64_t attribute = r.Uleb(), form = r.Uleb();
      if (attribute == 0 && form == 0) break;
      a.Attributes.emplace_back(attribute, form);
      // One element goes in per attribute, 0 where there is no constant, so that Read can use the
      // same index for both vectors.
      a.ImplicitConst.push_back(form == DW_FORM_implicit_const ? r.Sleb() : 0);
    }
    // Tag 0 stands for an unused slot, so a declared abbreviation may not have it. One bad
    // declaration discards the whole table.
    if (!r.ok() || a.Tag == 0) {
      table.clear();
      break;
    }
    uint64_t size = 0;
    bool fixed = true;
    // The sibling reference can be located without decoding only while everything before it has a
    // known size. With a 4-byte strp and a data1 in front, SiblingAt is 4 + 1 = 5, counted from
    // the byte after the entry's code.
    for (const auto& [attribute, form] : a.Attributes) {
      if (attribute == DW_AT_low_pc || attribute == DW_AT_high_pc || attribute == DW_AT_ranges) a.HasPc = true;
      const std::optional<uint64_t> bytes = FixedFormSize(form, u.AddressSize, u.OffsetSize, u.Version);
      const bool reference = form == DW_FORM_ref1 || form == DW_FORM_ref2 || form == DW_FORM_ref4 ||
                             form == DW_FORM_ref8 || form == DW_FORM_ref_addr;
      if (attribute == DW_AT_sibling && fixed && reference) {
        a.SiblingAt = size;
        a.SiblingForm = form;
      }
      if (bytes) size += *bytes;
      fixed = fixed && bytes.has_value();
    }
    if (fixed) a.FixedSize = size;
    if (table.size() <= code) table.resize(code + 1);
    table[code] = std::move(a);
  }
  return table.empty() ? nullptr : &table;
}

// Decodes a unit's header and attaches its abbreviations. The bases that indexed forms need are in
// the unit's first entry, so callers that resolve addresses or strings go through Prepared
// instead.
std::optional<DwarfUnits::Unit> DwarfUnits::UnitAt(uint64_t offset) {
  ByteReader r(s_.Info, offset);
  Unit u;
  u.Offset = offset;
  size_t offset_size = 4;
  const uint64_t length = r.InitialLength(offset_size);
  u.OffsetSize = static_cast<uint8_t>(offset_size);
  if (!r.ok() || length > s_.Info.size() - r.pos()) return std::nullopt;
  u.End = r.pos() + length;
  u.Version = static_cast<uint16_t>(r.Fixed(2));
  uint64_t abbrev_offset = 0;
  // Version 5 puts a unit type and the address size ahead of the abbreviation offset; versions 2
  // to 4 store the offset first and the address size after it.
  if (u.Version >= 5) {
    const uint8_t type = r.U8();
    u.AddressSize = r.U8();
    abbrev_offset = r.Fixed(u.OffsetSize);
    // These unit types have extra header fields, which must be skipped for FirstEntry to land on
    // the first entry.
    if (type == DW_UT_skeleton || type == DW_UT_split_compile) r.Skip(8);
    if (type == DW_UT_type || type == DW_UT_split_type) r.Skip(8 + u.OffsetSize);
  } else if (u.Version >= 2) {
    abbrev_offset = r.Fixed(u.OffsetSize);
    u.AddressSize = r.U8();
  } else {
    return std::nullopt;
  }
  if (!r.ok() || (u.AddressSize != 4 && u.AddressSize != 8) || r.pos() > u.End) return std::nullopt;
  u.FirstEntry = r.pos();
  u.Abbrevs = AbbrevsAt(abbrev_offset, u);
  if (u.Abbrevs == nullptr) return std::nullopt;
  return u;
}

// Decodes one entry into out, and its names too if names is given. It sets just the fields it
// finds, so the caller must pass a fresh Entry. The entry that ends a list of children counts as
// success with out.A left null; false means the bytes could not be followed and AttrsEnd must not
// be used.
bool DwarfUnits::Read(const Unit& u, uint64_t offset, Entry& out, Names* names) const {
  out.Offset = offset;
  // The section is cut at the unit's end but not at its start, so positions remain section offsets
  // while reads stop at the unit's last byte.
  ByteReader r(s_.Info.substr(0, u.End), offset);
  const uint64_t code = r.Uleb();
  if (!r.ok()) return false;
  if (code == 0) {
    out.AttrsEnd = r.pos();
    return true;
  }
  if (code >= u.Abbrevs->size() || (*u.Abbrevs)[code].Tag == 0) return false;
  out.A = &(*u.Abbrevs)[code];
  for (size_t i = 0; i < out.A->Attributes.size() && r.ok(); ++i) {
    const uint64_t attribute = out.A->Attributes[i].first;
    uint64_t form = out.A->Attributes[i].second;
    // An indirect form stores the real form in the entry, ahead of the value. One that is still
    // indirect after four steps falls to the default case and fails.
    for (int n = 0; form == DW_FORM_indirect && n < 4; ++n) form = r.Uleb();
    Value v;
    switch (form) {
      case DW_FORM_addr: v.Number = r.Fixed(u.AddressSize); break;
      case DW_FORM_data1: case DW_FORM_ref1: case DW_FORM_flag: case DW_FORM_strx1: case DW_FORM_addrx1:
        v.Number = r.Fixed(1);
        break;
      case DW_FORM_data2: case DW_FORM_ref2: case DW_FORM_strx2: case DW_FORM_addrx2: v.Number = r.Fixed(2); break;
      case DW_FORM_strx3: case DW_FORM_addrx3: v.Number = r.Fixed(3); break;
      case DW_FORM_data4: case DW_FORM_ref4: case DW_FORM_ref_sup4: case DW_FORM_strx4: case DW_FORM_addrx4:
        v.Number = r.Fixed(4);
        break;
      case DW_FORM_data8: case DW_FORM_ref8: case DW_FORM_ref_sig8: case DW_FORM_ref_sup8: v.Number = r.Fixed(8); break;
      case DW_FORM_data16: r.Skip(16); break;
      case DW_FORM_sdata: v.Number = static_cast<uint64_t>(r.Sleb()); break;
      case DW_FORM_udata: case DW_FORM_ref_udata: case DW_FORM_strx: case DW_FORM_addrx: case DW_FORM_loclistx:
      case DW_FORM_rnglistx: case DW_FORM_GNU_addr_index: case DW_FORM_GNU_str_index:
        v.Number = r.Uleb();
        break;
      case DW_FORM_strp: case DW_FORM_line_strp: case DW_FORM_sec_offset: case DW_FORM_strp_sup:
      case DW_FORM_GNU_ref_alt: case DW_FORM_GNU_strp_alt:
        v.Number = r.Fixed(u.OffsetSize);
        break;
      case DW_FORM_ref_addr: v.Number = r.Fixed(u.Version <= 2 ? u.AddressSize : u.OffsetSize); break;
      case DW_FORM_string: v.Text = r.CString(); v.IsText = true; break;
      case DW_FORM_block1: r.Skip(r.Fixed(1)); break;
      case DW_FORM_block2: r.Skip(r.Fixed(2)); break;
      case DW_FORM_block4: r.Skip(r.Fixed(4)); break;
      case DW_FORM_block: case DW_FORM_exprloc: r.Skip(r.Uleb()); break;
      case DW_FORM_flag_present: v.Number = 1; break;
      case DW_FORM_implicit_const: v.Number = static_cast<uint64_t>(out.A->ImplicitConst[i]); break;
      default: return false;  // a form this reader does not know: nothing after it can be found
    }
    // Turns a unit-relative reference into a section offset: 0x2d in a unit at 0x400 becomes
    // 0x42d. A ref_addr already counts from the section's start.
    auto local_ref = [&]() -> std::optional<uint64_t> {
      switch (form) {
        case DW_FORM_ref1: case DW_FORM_ref2: case DW_FORM_ref4: case DW_FORM_ref8: case DW_FORM_ref_udata:
          return u.Offset + v.Number;
        case DW_FORM_ref_addr: return v.Number;
        default: return std::nullopt;
      }
    };
    // A constant high_pc is a length from low_pc, while an address form gives the end itself, so
    // the form has to be remembered beside the number.
    const bool constant = form == DW_FORM_data1 || form == DW_FORM_data2 || form == DW_FORM_data4 ||
                          form == DW_FORM_data8 || form == DW_FORM_udata || form == DW_FORM_sdata ||
                          form == DW_FORM_implicit_const;
    const bool address_index = form == DW_FORM_addrx || form == DW_FORM_addrx1 || form == DW_FORM_addrx2 ||
                               form == DW_FORM_addrx3 || form == DW_FORM_addrx4 || form == DW_FORM_GNU_addr_index;
    switch (attribute) {
      case DW_AT_sibling: out.Sibling = local_ref(); break;
      // An index into .debug_addr is kept as such: the unit's base for it
      // may come later in the unit's own entry.
      case DW_AT_low_pc:
        if (form == DW_FORM_addr || address_index) {
          out.LowPc = v.Number;
          out.LowPcIsIndex = address_index;
        }
        break;
      case DW_AT_high_pc:
        if (constant || form == DW_FORM_addr || address_index) {
          out.HighPc = v.Number;
          out.HighPcIsOffset = constant;
          out.HighPcIsIndex = address_index;
        }
        break;
      case DW_AT_ranges:
        out.Ranges = v.Number;
        out.RangesIsIndex = form == DW_FORM_rnglistx;
        break;
      case DW_AT_abstract_origin: out.AbstractOrigin = local_ref(); break;
      case kAtDefinitionOf: out.Declaration = local_ref(); break;
      case DW_AT_stmt_list: out.StmtList = v.Number; break;
      case DW_AT_call_file: if (constant) out.CallFile = v.Number; break;
      case DW_AT_call_line: if (constant) out.CallLine = v.Number; break;
      default: break;
    }
    if (names == nullptr) continue;
    switch (attribute) {
      case DW_AT_name: names->Name.emplace(form, v); break;
      case DW_AT_linkage_name: names->Linkage.emplace(form, v); break;
      case DW_AT_MIPS_linkage_name: names->MipsLinkage.emplace(form, v); break;
      case DW_AT_comp_dir: names->CompDir.emplace(form, v); break;
      case DW_AT_str_offsets_base: names->StrOffsetsBase = v.Number; break;
      case DW_AT_addr_base: case DW_AT_GNU_addr_base: names->AddrBase = v.Number; break;
      case DW_AT_rnglists_base: names->RngListsBase = v.Number; break;
      default: break;
    }
  }
  out.AttrsEnd = r.pos();
  return r.ok();
}

std::optional<uint64_t> DwarfUnits::Address(const Unit& u, uint64_t value, bool index) const {
  if (!index) return value;
  // With AddrBase 8 and 8-byte addresses, index 3 is read at 8 + 3 * 8 = 32.
  ByteReader r(s_.Addr, u.AddrBase + value * u.AddressSize);
  const uint64_t address = r.Fixed(u.AddressSize);
  return r.ok() ? std::optional<uint64_t>(address) : std::nullopt;
}

std::string_view DwarfUnits::Text(const Unit& u, const std::pair<uint64_t, Value>& attribute) const {
  const auto& [form, v] = attribute;
  switch (form) {
    case DW_FORM_string: return v.Text;
    case DW_FORM_strp: return StringAt(s_.Str, v.Number);
    case DW_FORM_line_strp: return StringAt(s_.LineStr, v.Number);
    case DW_FORM_strx: case DW_FORM_strx1: case DW_FORM_strx2: case DW_FORM_strx3: case DW_FORM_strx4:
    case DW_FORM_GNU_str_index: {
      // The index picks a slot in the offsets table, and that slot holds the string's position in
      // .debug_str.
      ByteReader r(s_.StrOffsets, u.StrOffsetsBase + v.Number * u.OffsetSize);
      const uint64_t offset = r.Fixed(u.OffsetSize);
      return r.ok() ? StringAt(s_.Str, offset) : std::string_view{};
    }
    default: return {};
  }
}

// Bounds are half-open and are tried first; the range list decides when the entry lacks a pair of
// bounds or one of them cannot be looked up.
bool DwarfUnits::Holds(const Unit& u, const Entry& e, uint64_t address) const {
  // A pair of bounds, as dwarf_lowpc and dwarf_highpc give them.
  if (e.LowPc && e.HighPc) {
    const std::optional<uint64_t> low = Address(u, *e.LowPc, e.LowPcIsIndex);
    std::optional<uint64_t> high = e.HighPcIsOffset ? std::optional<uint64_t>(*e.HighPc)
                                                    : Address(u, *e.HighPc, e.HighPcIsIndex);
    if (low && high) {
      // A low of 0x1000 with a length of 0x20 covers 0x1000 to 0x101f; 0x1020 is already outside.
      if (e.HighPcIsOffset) *high += *low;
      return *low <= address && address < *high;
    }
  }
  if (!e.Ranges) return false;
  if (u.Version < 5) {
    ByteReader r(s_.Ranges, *e.Ranges);
    const uint64_t max = u.AddressSize == 8 ? ~uint64_t{0} : 0xffffffffu;
    uint64_t base = u.Base;
    while (r.ok()) {
      const uint64_t begin = r.Fixed(u.AddressSize), end = r.Fixed(u.AddressSize);
      if (!r.ok() || (begin == 0 && end == 0)) return false;
      // A pair that begins with the largest address is not a range but sets the base for the pairs
      // after it. With base 0x1000, the pair 0x10, 0x30 covers 0x1010 to 0x102f.
      if (begin == max) {
        base = end;
      } else if (base + begin <= address && address < base + end) {
        return true;
      }
    }
    return false;
  }
  uint64_t offset = *e.Ranges;
  if (e.RangesIsIndex) {
    // The index goes through a table of offsets at RngListsBase, and the offset found there counts
    // from that same base, hence the second addition.
    ByteReader index(s_.RngLists, u.RngListsBase + offset * u.OffsetSize);
    offset = u.RngListsBase + index.Fixed(u.OffsetSize);
    if (!index.ok()) return false;
  }
  ByteReader r(s_.RngLists, offset);
  uint64_t base = u.Base;
  auto indexed = [&](uint64_t i, uint64_t& out) {
    const std::optional<uint64_t> a = Address(u, i, true);
    if (a) out = *a;
    return a.has_value();
  };
  // An entry either changes the base and continues, or sets begin and end for the test after the
  // switch. An unknown kind ends the search, because its length and so the start of the next entry
  // cannot be told.
  while (r.ok()) {
    uint64_t begin = 0, end = 0;
    switch (r.U8()) {
      case DW_RLE_end_of_list: return false;
      case DW_RLE_base_addressx:
        if (!indexed(r.Uleb(), base)) return false;
        continue;
      case DW_RLE_startx_endx:
        if (!indexed(r.Uleb(), begin) || !indexed(r.Uleb(), end)) return false;
        break;
      case DW_RLE_startx_length:
        if (!indexed(r.Uleb(), begin)) return false;
        end = begin + r.Uleb();
        break;
      case DW_RLE_offset_pair:
        begin = base + r.Uleb();
        end = base + r.Uleb();
        break;
      case DW_RLE_base_address: base = r.Fixed(u.AddressSize); continue;
      case DW_RLE_start_end:
        begin = r.Fixed(u.AddressSize);
        end = r.Fixed(u.AddressSize);
        break;
      case DW_RLE_start_length:
        begin = r.Fixed(u.AddressSize);
        end = begin + r.Uleb();
        break;
      default: return false;
    }
    // A truncated entry must not match on bounds made of failed reads, so the reader is checked
    // first.
    if (r.ok() && begin <= address && address < end) return true;
  }
  return false;
}

// Steps over an entry using its abbreviation alone, without decoding attributes. False is not an
// error: it means the caller must Read the entry. Callers pass the same variable as offset and
// next, which works because offset is a copy and next is written only on success. A null abbrev on
// success marks the end of a list of children.
bool DwarfUnits::Passed(const Unit& u, uint64_t offset, uint64_t& next, const Abbrev*& abbrev) const {
  ByteReader r(s_.Info.substr(0, u.End), offset);
  const uint64_t code = r.Uleb();
  if (!r.ok()) return false;
  if (code == 0) {
    abbrev = nullptr;
    next = r.pos();
    return true;
  }
  if (code >= u.Abbrevs->size() || (*u.Abbrevs)[code].Tag == 0) return false;
  const Abbrev& a = (*u.Abbrevs)[code];
  // An entry with code ranges may hold the address: it is read.
  if (a.HasPc && ScopeTag(a.Tag)) return false;
  abbrev = &a;
  if (!a.Children) {
    if (!a.FixedSize || *a.FixedSize > u.End - r.pos()) return false;
    next = r.pos() + *a.FixedSize;
    return true;
  }
  // Without a sibling reference at a known place, the end of the children can be found only by
  // walking them, which After does.
  if (!a.SiblingAt) return false;
  ByteReader at(s_.Info.substr(0, u.End), r.pos() + *a.SiblingAt);
  const uint64_t value = at.Fixed(FixedFormSize(a.SiblingForm, u.AddressSize, u.OffsetSize, u.Version).value_or(0));
  uint64_t sibling = 0;
  switch (a.SiblingForm) {
    case DW_FORM_ref1: case DW_FORM_ref2: case DW_FORM_ref4: case DW_FORM_ref8: sibling = u.Offset + value; break;
    case DW_FORM_ref_addr: sibling = value; break;
    default: return false;
  }
  if (!at.ok() || sibling <= offset || sibling >= u.End) return false;
  next = sibling;
  return true;
}

// Finds where the entry following e and its children begins. False means that place cannot be
// found, and the caller has to stop its walk.
bool DwarfUnits::After(const Unit& u, const Entry& e, uint64_t& next) const {
  if (e.A == nullptr || (!e.A->Children && !e.Sibling)) {
    next = e.AttrsEnd;
    return true;
  }
  if (e.Sibling) {
    // A sibling must lie ahead: anything else would loop.
    if (*e.Sibling <= e.Offset || *e.Sibling >= u.End) return false;
    next = *e.Sibling;
    return true;
  }
  uint64_t at = e.AttrsEnd;
  // Depth counts the open lists of children. For a leaf, then a child with one leaf of its own, it
  // goes 1, 1, 2, 2, then back to 1 and 0 at the two end entries, and the next entry starts right
  // after the last of them.
  for (int depth = 1; depth > 0;) {
    const Abbrev* passed = nullptr;
    if (Passed(u, at, at, passed)) {
      if (passed == nullptr) --depth;
      continue;
    }
    Entry child;
    if (!Read(u, at, child)) return false;
    if (child.A == nullptr) {
      --depth;
      at = child.AttrsEnd;
      continue;
    }
    // An unusable sibling reference on a child is ignored here and its children are walked
    // instead, whereas on e itself it fails.
    if (child.Sibling && *child.Sibling > child.Offset && *child.Sibling < u.End) {
      at = *child.Sibling;
      continue;
    }
    at = child.AttrsEnd;
    if (child.A->Children && ++depth > kMaxDepth) return false;
  }
  next = at;
  return true;
}

// Walks one list of siblings and descends into the first scope that holds the address, so out runs
// from the outermost scope to the innermost. Later siblings are not looked at once one matches.
// Data that cannot be followed ends the walk with the scopes already found left in out.
void DwarfUnits::ScopesAt(const Unit& u, uint64_t first_child, uint64_t address, std::vector<DwarfScope>& out,
                          int depth) const {
  uint64_t at = first_child;
  while (true) {
    const Abbrev* passed = nullptr;
    if (Passed(u, at, at, passed)) {
      if (passed == nullptr) return;
      continue;
    }
    Entry e;
    if (!Read(u, at, e) || e.A == nullptr) return;
    if (ScopeTag(e.A->Tag) && Holds(u, e, address)) {
      out.push_back(DwarfScope{static_cast<int>(e.A->Tag), e.Offset, e.CallFile, e.CallLine});
      if (e.A->Children && depth < kMaxDepth) ScopesAt(u, e.AttrsEnd, address, out, depth + 1);
      return;
    }
    if (!After(u, e, at)) return;
  }
}

// Opens a unit and reads its own entry, leaving the entry and its names to the caller. The bases
// go in before Base is computed, because low_pc may itself be an index that needs AddrBase.
std::optional<DwarfUnits::Unit> DwarfUnits::Prepared(uint64_t offset, Entry& e, Names& names) {
  std::optional<Unit> u = UnitAt(offset);
  if (!u) return std::nullopt;
  if (!Read(*u, u->FirstEntry, e, &names) || e.A == nullptr) return std::nullopt;
  u->StrOffsetsBase = names.StrOffsetsBase.value_or(0);
  u->AddrBase = names.AddrBase.value_or(0);
  u->RngListsBase = names.RngListsBase.value_or(0);
  // Range lists count their offsets from this address until an entry in the list sets another
  // base.
  if (e.LowPc) u->Base = Address(*u, *e.LowPc, e.LowPcIsIndex).value_or(0);
  return u;
}

std::optional<DwarfUnitAt> DwarfUnits::At(uint64_t address) {
  // Gives the first range that starts above the address, so the candidates are the ranges just
  // before it that share one Low.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                             [](uint64_t a, const Range& r) { return a < r.Low; });
  if (it == ranges_.begin()) return std::nullopt;
  // A routine shared between units (an inline function or template
  // instantiation compiled into each) keeps the code of its first copy in
  // link order, and every unit's description of it is mapped onto that
  // copy; only the first unit's describes the code that is there.
  const uint64_t low = std::prev(it)->Low;
  auto first = std::prev(it);
  while (first != ranges_.begin() && std::prev(first)->Low == low) --first;
  // With two ranges at 0x1000 ending at 0x1010 and 0x1040, address 0x1020 skips the first and
  // takes the second.
  it = std::find_if(first, it, [address](const Range& r) { return address < r.High; });
  // A failed search returns the end of the searched group, which is either the list's end or a
  // range with a higher Low; both are turned away here.
  if (it == ranges_.end() || it->Low != low || address >= it->High) return std::nullopt;
  Entry e;
  Names names;
  std::optional<Unit> u = Prepared(it->Unit, e, names);
  if (!u) return std::nullopt;
  DwarfUnitAt out;
  out.Offset = u->Offset;
  if (names.CompDir) out.CompDir = std::string(Text(*u, *names.CompDir));
  out.StmtList = e.StmtList;
  // The unit's own entry is not a scope, so the walk starts at its first child.
  if (e.A->Children) ScopesAt(*u, e.AttrsEnd, address, out.Scopes, 0);
  return out;
}

// The unit is prepared again from its offset, since DwarfUnitAt does not carry the bases that
// indexed strings need. On return, linkage tells whether the text came from a linkage-name
// attribute or is the plain name; an empty result means none was found.
std::string DwarfUnits::NameOf(const DwarfUnitAt& unit, const DwarfScope& scope, bool& linkage) {
  linkage = false;
  Entry unit_entry;
  Names unit_names;
  std::optional<Unit> u = Prepared(unit.Offset, unit_entry, unit_names);
  if (!u) return "";
  // As dwarf_attr_integrate: the attribute of the entry, else of what its
  // abstract origin, else the declaration it defines, refers to, a few steps deep.
  // A reference outside the unit is not followed.
  using Member = std::optional<std::pair<uint64_t, Value>> Names::*;
  // The member pointer picks which name to look for, so the same chain is followed afresh for each
  // kind of name.
  auto integrate = [&](Member member) -> std::optional<std::string_view> {
    uint64_t at = scope.Offset;
    for (int chain = 0; chain <= kMaxChain; ++chain) {
      Entry e;
      Names names;
      if (at < u->FirstEntry || at >= u->End || !Read(*u, at, e, &names) || e.A == nullptr) return std::nullopt;
      if (names.*member) return Text(*u, *(names.*member));
      const std::optional<uint64_t> next = e.AbstractOrigin ? e.AbstractOrigin : e.Declaration;
      if (!next) return std::nullopt;
      at = *next;
    }
    return std::nullopt;
  };
  // Both linkage attributes are tried along the whole chain before the plain name, so a linkage
  // name on a distant declaration wins over a plain name on the scope itself.
  for (Member m : {&Names::Linkage, &Names::MipsLinkage}) {
    if (std::optional<std::string_view> name = integrate(m)) {
      linkage = true;
      return std::string(*name);
    }
  }
  return std::string(integrate(&Names::Name).value_or(""));
}

}  // namespace hollvane::adapters
