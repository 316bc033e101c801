#include "core/data/adapters/log/stack_frames_line_table.h"

#include "core/data/adapters/log/stack_frames_bytes.h"

#include <dwarf.h>

#include <algorithm>
#include <cstring>

namespace hollvane::adapters {
namespace {

using dwarf_bytes::ByteReader;
using dwarf_bytes::StringAt;

// One value of a version 5 directory or file entry: its text when the form
// is a string, its number when it is a constant; false for a form this
// reader does not know.
struct EntryValue {
  std::string_view Text;
  uint64_t Number = 0;
};

bool ReadForm(ByteReader& r, uint64_t form, size_t offset_size, const DwarfSections& s, EntryValue& out) {
  switch (form) {
    case DW_FORM_string: out.Text = r.CString(); return true;
    case DW_FORM_line_strp: out.Text = StringAt(s.LineStr, r.Fixed(offset_size)); return true;
    case DW_FORM_strp: out.Text = StringAt(s.Str, r.Fixed(offset_size)); return true;
    case DW_FORM_udata: out.Number = r.Uleb(); return true;
    case DW_FORM_sdata: out.Number = static_cast<uint64_t>(r.Sleb()); return true;
    case DW_FORM_data1: out.Number = r.Fixed(1); return true;
    case DW_FORM_data2: out.Number = r.Fixed(2); return true;
    case DW_FORM_data4: out.Number = r.Fixed(4); return true;
    case DW_FORM_data8: out.Number = r.Fixed(8); return true;
    case DW_FORM_data16: r.Skip(16); return true;
    case DW_FORM_block: r.Skip(r.Uleb()); return true;
    case DW_FORM_block1: r.Skip(r.Fixed(1)); return true;
    default: return false;
  }
}

struct Entry {
  std::string_view Path;
  uint64_t Directory = 0;
};

// A version 5 table of entries: its format, then its entries.
bool ReadEntryTable(ByteReader& r, size_t offset_size, const DwarfSections& s, std::vector<Entry>& out) {
  std::vector<std::pair<uint64_t, uint64_t>> format(r.U8());
  for (auto& [content, form] : format) {
    content = r.Uleb();
    form = r.Uleb();
  }
  const uint64_t count = r.Uleb();
  // Each entry takes at least a byte; a count beyond that is damage.
  if (count > 0 && (format.empty() || count > r.Left())) return false;
  for (uint64_t i = 0; i < count && r.ok(); ++i) {
    Entry e;
    for (const auto& [content, form] : format) {
      EntryValue v;
      if (!ReadForm(r, form, offset_size, s, v)) return false;
      if (content == DW_LNCT_path) e.Path = v.Text;
      if (content == DW_LNCT_directory_index) e.Directory = v.Number;
    }
    out.push_back(e);
  }
  return r.ok();
}

std::string Joined(std::string_view dir, std::string_view name) {
  if (name.starts_with('/') || dir.empty()) return std::string(name);
  std::string out(dir);
  out += '/';
  out += name;
  return out;
}

}  // namespace

std::optional<DwarfLineTable> DwarfLineTable::Parse(const DwarfSections& sections, uint64_t offset,
                                                    std::string_view comp_dir) {
  if (offset >= sections.Line.size()) return std::nullopt;
  ByteReader r(sections.Line, offset);
  size_t offset_size = 4;
  const uint64_t length = r.InitialLength(offset_size);
  if (!r.ok() || length > sections.Line.size() - r.pos()) return std::nullopt;
  const std::string_view unit = sections.Line.substr(0, r.pos() + length);
  r = ByteReader(unit, r.pos());

  DwarfLineTable t;
  const uint64_t version = r.Fixed(2);
  if (version < 2 || version > 5) return std::nullopt;
  if (version >= 5) r.Skip(2);  // address and segment selector sizes: set_address says its own
  const uint64_t header_length = r.Fixed(offset_size);
  if (!r.ok() || header_length > unit.size() - r.pos()) return std::nullopt;
  const size_t program_start = r.pos() + header_length;
  t.min_instruction_length_ = r.U8();
  if (version >= 4) r.U8();  // operations per instruction: 1 on every target this runs on
  r.U8();  // whether rows begin as statements
  t.line_base_ = static_cast<int8_t>(r.U8());
  t.line_range_ = r.U8();
  t.opcode_base_ = r.U8();
  if (!r.ok() || t.line_range_ == 0 || t.opcode_base_ == 0) return std::nullopt;
  for (int i = 1; i < t.opcode_base_; ++i) t.standard_lengths_.push_back(r.U8());

  if (version >= 5) {
    std::vector<Entry> dirs, files;
    if (!ReadEntryTable(r, offset_size, sections, dirs) || !ReadEntryTable(r, offset_size, sections, files)) {
      return std::nullopt;
    }
    for (const Entry& f : files) {
      t.files_.push_back(Joined(f.Directory < dirs.size() ? dirs[f.Directory].Path : std::string_view{}, f.Path));
    }
  } else {
    std::vector<std::string_view> dirs{comp_dir};
    for (std::string_view d = r.CString(); r.ok() && !d.empty(); d = r.CString()) dirs.push_back(d);
    t.files_.emplace_back();
    for (std::string_view f = r.CString(); r.ok() && !f.empty(); f = r.CString()) {
      const uint64_t dir = r.Uleb();
      r.Uleb();  // modification time
      r.Uleb();  // length
      t.files_.push_back(Joined(dir < dirs.size() ? dirs[dir] : std::string_view{}, f));
    }
  }
  if (!r.ok()) return std::nullopt;
  t.program_ = unit.substr(program_start);
  return t;
}

template <class OnRow>
void DwarfLineTable::Run(size_t from, Registers reg, bool one_sequence, OnRow&& on_row) const {
  ByteReader r(program_, from);
  const int adjusted_max = 255 - opcode_base_;
  while (!r.AtEnd() && r.ok()) {
    const uint8_t op = r.U8();
    if (op >= opcode_base_) {
      const int adjusted = op - opcode_base_;
      reg.Address += static_cast<uint64_t>(adjusted / line_range_) * min_instruction_length_;
      reg.Line += line_base_ + adjusted % line_range_;
      if (!on_row(reg, false, r.pos())) return;
      continue;
    }
    switch (op) {
      case 0: {
        const uint64_t len = r.Uleb();
        const size_t end = r.pos() + len;
        if (len == 0 || !r.ok()) return;
        const uint8_t sub = r.U8();
        if (sub == DW_LNE_end_sequence) {
          if (!on_row(reg, true, end) || one_sequence) return;
          reg = Registers{};
        } else if (sub == DW_LNE_set_address) {
          if (len - 1 > 8) return;
          reg.Address = r.Fixed(len - 1);
        }
        r = ByteReader(program_, end);
        break;
      }
      case DW_LNS_copy:
        if (!on_row(reg, false, r.pos())) return;
        break;
      case DW_LNS_advance_pc: reg.Address += r.Uleb() * min_instruction_length_; break;
      case DW_LNS_advance_line: reg.Line += r.Sleb(); break;
      case DW_LNS_set_file: reg.File = r.Uleb(); break;
      case DW_LNS_const_add_pc:
        reg.Address += static_cast<uint64_t>(adjusted_max / line_range_) * min_instruction_length_;
        break;
      case DW_LNS_fixed_advance_pc: reg.Address += r.Fixed(2); break;
      default:
        // Column, statement flags, ISA and opcodes this reader does not
        // know: their operands are skipped by the lengths the header gives.
        for (uint8_t i = 0; i < standard_lengths_[op - 1]; ++i) r.Uleb();
        break;
    }
  }
}

bool DwarfLineTable::Covered(uint64_t address) const {
  return std::any_of(sequences_.begin(), sequences_.end(),
                     [&](const Sequence& s) { return s.Low <= address && address < s.High; });
}

void DwarfLineTable::IndexUntil(uint64_t address) {
  if (indexed_all_ || Covered(address)) return;
  Sequence current;
  current.Offset = indexed_to_;
  bool begun = false, increasing = true, found = false;
  uint64_t last = 0, rows = 0;
  Run(indexed_to_, Registers{}, false, [&](const Registers& reg, bool ends, size_t after) {
    if (!begun) {
      current.Low = reg.Address;
      current.FirstCheckpoint = checkpoints_.size();
      begun = true;
    }
    increasing = increasing && reg.Address >= last;
    last = reg.Address;
    current.Low = std::min(current.Low, reg.Address);
    if (!ends) {
      if (rows++ % kRowsPerCheckpoint == kRowsPerCheckpoint - 1) checkpoints_.push_back({reg, after});
      return true;
    }
    // A sequence whose addresses go back cannot be entered in the middle,
    // nor left once past the address.
    if (!increasing) checkpoints_.resize(current.FirstCheckpoint);
    current.Increasing = increasing;
    current.High = reg.Address;
    current.EndCheckpoint = checkpoints_.size();
    if (current.Low < current.High) sequences_.push_back(current);
    found = current.Low <= address && address < current.High;
    indexed_to_ = after;
    current = Sequence{};
    current.Offset = after;
    begun = false;
    increasing = true;
    last = 0;
    rows = 0;
    return !found;
  });
  if (!found) indexed_all_ = true;
}

std::optional<DwarfLineRow> DwarfLineTable::RowAt(uint64_t address) {
  IndexUntil(address);
  std::optional<Registers> best;
  bool best_ends = false;
  // A row enters the answer as libdw's sorted table would order it: a higher
  // address wins, and at one address a row that starts code beats one that
  // ends a sequence, and a later row beats an earlier.
  bool increasing = true;
  auto on_row = [&](const Registers& reg, bool ends, size_t) {
    if (reg.Address > address) return !increasing;
    if (!best || reg.Address > best->Address) {
      best = reg;
      best_ends = ends;
    } else if (reg.Address == best->Address && !ends) {
      best = reg;
      best_ends = false;
    }
    return true;
  };
  // Sequences do not overlap in linked code: the one that covers the address
  // settles the answer, and only it is run, from the last row kept on the
  // way that is not past the address.
  for (const Sequence& s : sequences_) {
    if (address < s.Low || s.High <= address) continue;
    increasing = s.Increasing;
    auto begin = checkpoints_.begin() + static_cast<ptrdiff_t>(s.FirstCheckpoint);
    auto end = checkpoints_.begin() + static_cast<ptrdiff_t>(s.EndCheckpoint);
    auto after = std::upper_bound(begin, end, address,
                                  [](uint64_t a, const Checkpoint& c) { return a < c.Row.Address; });
    if (after == begin) {
      Run(s.Offset, Registers{}, true, on_row);
    } else {
      const Checkpoint& from = *(after - 1);
      on_row(from.Row, false, from.Offset);
      Run(from.Offset, from.Row, true, on_row);
    }
  }
  if (!best || best_ends) return std::nullopt;
  return DwarfLineRow{best->File, best->Line};
}

}  // namespace hollvane::adapters
