// The compilation units of one module's DWARF data (.debug_info, versions 2
// to 5), read in place: which unit covers an address, through the address
// ranges table, and the routines, inlined calls and blocks around the
// address inside it.
//
// Why not libdw: to reach a unit, libdw reads the header of every unit
// before it, and walks the unit through a general attribute interface. Each
// header read maps the pages around it, so the first look-up of a process
// touched megabytes spread over the whole section; a diagnostic needs a few
// addresses, once.
//
// The answers are the ones libdw gives: a unit by its range in
// .debug_aranges; the scopes that dwarf_haspc finds by descending, at each
// level, into the first routine, inlined call or block whose ranges hold the
// address; a routine's name as dwarf_attr_integrate finds it, through its
// abstract origin or the declaration it defines.
//
// Thread safety: none; abbreviation tables are read at first use, so
// callers serialize look-ups. The sections must outlive the reader.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace hollvane::adapters {

struct DwarfInfoSections {
  std::string_view Info;        // .debug_info
  std::string_view Abbrev;      // .debug_abbrev
  std::string_view Aranges;     // .debug_aranges
  std::string_view Ranges;      // .debug_ranges (before version 5)
  std::string_view RngLists;    // .debug_rnglists
  std::string_view Str;         // .debug_str
  std::string_view LineStr;     // .debug_line_str
  std::string_view StrOffsets;  // .debug_str_offsets
  std::string_view Addr;        // .debug_addr
};

struct DwarfScope {
  int Tag = 0;
  uint64_t Offset = 0;  // of its entry in .debug_info
  uint64_t CallFile = 0, CallLine = 0;
};

struct DwarfUnitAt {
  uint64_t Offset = 0;  // of the unit's header in .debug_info
  std::string CompDir;
  std::optional<uint64_t> StmtList;  // its line program in .debug_line
  std::vector<DwarfScope> Scopes;    // outermost first
};

class DwarfUnits {
 public:
  explicit DwarfUnits(const DwarfInfoSections& sections);

  // The unit covering `address` (as the module records addresses) and the
  // scopes around it; nothing when no unit covers it or its data is
  // malformed.
  std::optional<DwarfUnitAt> At(uint64_t address);

  // The routine's name of the scope's entry: its linkage name, else its
  // plain name, each looked for through its abstract origin and the
  // declaration it defines; "" when it has none. `linkage` tells which one it was.
  std::string NameOf(const DwarfUnitAt& unit, const DwarfScope& scope, bool& linkage);

 private:
  struct Abbrev {
    uint64_t Tag = 0;
    bool Children = false;
    std::vector<std::pair<uint64_t, uint64_t>> Attributes;  // attribute, form
    std::vector<int64_t> ImplicitConst;                      // per attribute
    // What lets a walk pass an entry without decoding it: whether it has
    // code ranges at all, its attributes' size when every form has a fixed
    // one, and where its sibling reference lies when the forms before it do.
    bool HasPc = false;
    std::optional<uint64_t> FixedSize, SiblingAt;
    uint64_t SiblingForm = 0;
  };
  struct Unit {
    uint64_t Offset = 0, End = 0, FirstEntry = 0;
    uint16_t Version = 0;
    uint8_t AddressSize = 8, OffsetSize = 4;
    const std::vector<Abbrev>* Abbrevs = nullptr;
    uint64_t Base = 0, StrOffsetsBase = 0, AddrBase = 0, RngListsBase = 0;
  };
  struct Entry;
  struct Names;
  struct Value;

  std::optional<Unit> UnitAt(uint64_t offset);
  // The unit with its bases and base address read from its own entry.
  std::optional<Unit> Prepared(uint64_t offset, Entry& unit_entry, Names& unit_names);
  std::optional<uint64_t> Address(const Unit& unit, uint64_t value, bool index) const;
  std::string_view Text(const Unit& unit, const std::pair<uint64_t, Value>& attribute) const;
  const std::vector<Abbrev>* AbbrevsAt(uint64_t offset, const Unit& unit);
  // Passes the entry at `offset` without decoding it where its abbreviation
  // allows: true with `next` and `abbrev` (nullptr for the end of a list of
  // children); false when the entry must be read.
  bool Passed(const Unit& unit, uint64_t offset, uint64_t& next, const Abbrev*& abbrev) const;
  // Reads the entry at `offset` into `out`, a fresh one; its names and
  // bases too when `names` is given.
  bool Read(const Unit& unit, uint64_t offset, Entry& out, Names* names = nullptr) const;
  bool Holds(const Unit& unit, const Entry& entry, uint64_t address) const;
  bool After(const Unit& unit, const Entry& entry, uint64_t& next) const;
  void ScopesAt(const Unit& unit, uint64_t first_child, uint64_t address, std::vector<DwarfScope>& out,
                int depth) const;

  DwarfInfoSections s_;
  struct Range {
    uint64_t Low = 0, High = 0, Unit = 0;
  };
  std::vector<Range> ranges_;  // by Low
  // By offset, address size, offset size and version, which fix the forms' sizes.
  std::map<std::tuple<uint64_t, uint8_t, uint8_t, uint16_t>, std::vector<Abbrev>> abbrevs_;
};

}  // namespace hollvane::adapters
