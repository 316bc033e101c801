// One compilation unit's DWARF line-number program (.debug_line, versions 2
// to 5), read in place: its header's file table, and the row covering an
// address, found by running only the sequence that covers it, from the last
// of every 64th row not past the address; where each sequence begins is
// learnt on the way, as far into the program as lookups have needed.
//
// Why not libdw's own lookup: libdw decodes, stores and sorts every row of
// the unit before answering, and a unity-batch unit has millions of them,
// while a diagnostic needs a few addresses once.
//
// The answer is the one libdw gives: of the rows at the highest address not
// above the one asked, the last in program order, unless that address only
// ends a sequence. A file's name is its directory and name joined, as libdw
// joins them (a relative result stays relative).
//
// Thread safety: none; a lookup indexes the sequences it runs past, so
// callers serialize lookups of one table. The sections must outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hollvane::adapters {

struct DwarfSections {
  std::string_view Line;     // .debug_line
  std::string_view LineStr;  // .debug_line_str ("" when absent)
  std::string_view Str;      // .debug_str ("" when absent)
};

struct DwarfLineRow {
  uint64_t File = 0;  // index into Files()
  int64_t Line = 0;
};

class DwarfLineTable {
 public:
  // The unit whose program begins at `offset` (its DW_AT_stmt_list);
  // `comp_dir` is the unit's compilation folder, the first directory of
  // programs before version 5. Nothing when the header is malformed.
  static std::optional<DwarfLineTable> Parse(const DwarfSections& sections, uint64_t offset,
                                             std::string_view comp_dir);

  // Names by the program's file numbers; before version 5 numbering starts
  // at 1 and entry 0 is "".
  const std::vector<std::string>& Files() const { return files_; }

  // The row covering `address` (as the unit records addresses, without any
  // load bias); nothing when no sequence covers it or the program is
  // malformed before the answer is certain.
  std::optional<DwarfLineRow> RowAt(uint64_t address);

 private:
  struct Registers {
    uint64_t Address = 0, File = 1;
    int64_t Line = 1;
  };
  // A row on the way through a sequence, and where the program goes on
  // after it: a lookup starts at the last one not past its address.
  struct Checkpoint {
    Registers Row;
    size_t Offset = 0;
  };
  static constexpr uint64_t kRowsPerCheckpoint = 64;
  // The addresses [Low, High) of one sequence of rows, where in the program
  // it begins, and its checkpoints [FirstCheckpoint, EndCheckpoint).
  struct Sequence {
    uint64_t Low = 0, High = 0;
    size_t Offset = 0, FirstCheckpoint = 0, EndCheckpoint = 0;
    bool Increasing = true;
  };

  // Runs the program from `from` with the registers `reg`, calling
  // on_row(registers, ends_sequence, offset_after_the_row) for each row,
  // until the program ends or is malformed, on_row returns false, or with
  // `one_sequence` the first sequence ends.
  template <class OnRow>
  void Run(size_t from, Registers reg, bool one_sequence, OnRow&& on_row) const;
  // Indexes sequences from where the last call stopped until one covers
  // `address` or the program ends.
  void IndexUntil(uint64_t address);
  bool Covered(uint64_t address) const;

  std::string_view program_;  // the opcodes, after the header
  uint8_t min_instruction_length_ = 1, line_range_ = 1, opcode_base_ = 1;
  int8_t line_base_ = 0;
  std::vector<uint8_t> standard_lengths_;  // operands of standard opcodes 1 .. opcode_base - 1
  std::vector<std::string> files_;
  std::vector<Sequence> sequences_;
  std::vector<Checkpoint> checkpoints_;
  size_t indexed_to_ = 0;  // where the first sequence not indexed yet begins
  bool indexed_all_ = false;
};

}  // namespace hollvane::adapters
