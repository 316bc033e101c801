#include "core/data/adapters/log/stack_frames.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <gelf.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/data/adapters/log/stack_frames_line_table.h"
#include "core/data/adapters/log/stack_frames_units.h"

namespace hollvane::adapters {
namespace {

// "a::b<c>::f(int) const" -> "a::b<c>::f", and a lambda's
// "f(int)::{lambda(int)#1}::operator()(int) const" -> "f::{lambda#1}::operator()":
// parameter lists go, "(anonymous namespace)" and template arguments stay.
std::string WithoutParameters(const std::string& name) {
  std::string out;
  int angle = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '<') ++angle;
    if (c == '>' && angle > 0) --angle;
    if (c == '(' && angle == 0 && name.compare(i, 21, "(anonymous namespace)") != 0) {
      bool call_operator = out.size() >= 8 && out.compare(out.size() - 8, 8, "operator") == 0;
      int depth = 0;
      size_t j = i;
      for (; j < name.size(); ++j) {
        if (name[j] == '(') ++depth;
        if (name[j] == ')' && --depth == 0) break;
      }
      if (call_operator && name.compare(i, 2, "()") == 0) {
        out += "()";
        i += 1;
        continue;
      }
      i = j;
      continue;
    }
    out += c;
  }
  for (const char* tail : {" const", " &&", " &"}) {
    size_t n = std::strlen(tail);
    if (out.size() > n && out.compare(out.size() - n, n, tail) == 0) out.resize(out.size() - n);
  }
  return out;
}

// The files whose debug data is read through a mapping made here, each as
// its mapping. Guarded by the resolution lock, under which libdwfl opens
// files.
std::vector<std::pair<void*, size_t>>& OwnImages() {
  static auto* images = new std::vector<std::pair<void*, size_t>>();
  return *images;
}

bool Compressed(Elf* elf) {
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr header;
    if (gelf_getshdr(scn, &header) == nullptr || (header.sh_flags & SHF_COMPRESSED) != 0) return true;
  }
  return false;
}

// A read-only private mapping of the whole file behind `fd`, opened as ELF
// in place: nullptr unless it is an executable or a shared object of this
// machine's class and byte order without compressed sections, the files
// that libelf and libdw read without writing to their image (anything else
// is left to libdwfl's own opening).
Elf* OpenOwnImage(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < EI_NIDENT) return nullptr;
  const auto size = static_cast<size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return nullptr;
  const auto* ident = static_cast<const unsigned char*>(map);
  const bool native = std::memcmp(ident, ELFMAG, SELFMAG) == 0 && ident[EI_CLASS] == ELFCLASS64 &&
                      ident[EI_DATA] == (std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB);
  Elf* elf = native ? elf_memory(static_cast<char*>(map), size) : nullptr;
  GElf_Ehdr header;
  if (elf != nullptr && (elf_kind(elf) != ELF_K_ELF || gelf_getehdr(elf, &header) == nullptr ||
                         (header.e_type != ET_EXEC && header.e_type != ET_DYN) || Compressed(elf))) {
    elf_end(elf);
    elf = nullptr;
  }
  if (elf == nullptr) {
    ::munmap(map, size);
    return nullptr;
  }
  OwnImages().emplace_back(map, size);
  return elf;
}

int FindElf(Dwfl_Module* mod, void** userdata, const char* name, Dwarf_Addr base, char** file_name, Elf** elfp) {
  const int fd = dwfl_linux_proc_find_elf(mod, userdata, name, base, file_name, elfp);
  if (fd >= 0 && *elfp == nullptr) *elfp = OpenOwnImage(fd);
  return fd;
}

// Gives the pages that look-ups have read back to the kernel. A unit of a
// unity batch spans hundreds of kilobytes of debug data, and the symbol
// table megabytes: kept mapped, a process that logged a few warnings would
// hold every unit it ever walked for the rest of its life. The mappings are
// read-only and private, so a page read again comes back from the file as
// it was (an executable being run cannot be written to).
void ReleaseOwnImages() {
  for (const auto& [map, size] : OwnImages()) ::madvise(map, size, MADV_DONTNEED);
}

class Index {
 public:
  Index() {
    callbacks_.find_elf = FindElf;
    // Only the debug data inside the loaded files: no search of separate
    // debug files and never a network look-up, so the first resolution
    // costs no more than reading our own executable's tables.
    callbacks_.find_debuginfo = [](Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*,
                                   GElf_Word, char**) -> int { return -1; };
    callbacks_.debuginfo_path = &debuginfo_path_;
    dwfl_ = dwfl_begin(&callbacks_);
    if (dwfl_ == nullptr) return;
    dwfl_report_begin(dwfl_);
    if (dwfl_linux_proc_report(dwfl_, ::getpid()) != 0 || dwfl_report_end(dwfl_, nullptr, nullptr) != 0) {
      dwfl_end(dwfl_);
      dwfl_ = nullptr;
    }
  }

  void Resolve(std::uintptr_t pc, std::vector<SourceFrame>& out) {
    if (dwfl_ == nullptr) return;
    Dwarf_Addr addr = pc;
    Dwfl_Module* mod = dwfl_addrmodule(dwfl_, addr);
    if (mod == nullptr) return;
    Dwarf_Addr bias = 0;
    ModuleDebug* debug = DebugOf(mod, bias);
    // Each step's pages go before the next step reads its own: the symbol
    // table (at the first look-up), then the unit's entries.
    const std::string symbol = FrameFunctionName(SymbolAt(mod, addr));
    ReleaseOwnImages();
    std::optional<DwarfUnitAt> unit;
    if (debug != nullptr) unit = debug->Units.At(addr - bias);
    ReleaseOwnImages();
    if (!unit) {
      out.push_back(SourceFrame{"", symbol, 0});
      return;
    }
    // A file compiled by a relative name is recorded relative to the
    // folder of the compiler's run.
    const std::string& comp_dir = unit->CompDir;
    DwarfLineTable* lines = LinesOf(mod, *debug, *unit);
    auto file = [&](uint64_t index) -> std::string {
      if (lines == nullptr || index >= lines->Files().size()) return "";
      const std::string& name = lines->Files()[index];
      if (name.empty() || name[0] == '/' || comp_dir.empty()) return name;
      return comp_dir + "/" + name;
    };
    SourceFrame frame;
    if (lines != nullptr) {
      if (std::optional<DwarfLineRow> row = lines->RowAt(addr - bias)) {
        frame.File = file(row->File);
        frame.Line = row->Line;
      }
    }
    // Innermost first: each inlined copy, then the routine it was inlined
    // into, which continues at the copy's call site.
    bool any = false;
    for (auto scope = unit->Scopes.rbegin(); scope != unit->Scopes.rend(); ++scope) {
      const int tag = scope->Tag;
      if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine) continue;
      // The symbol table keeps the qualified name of routines whose debug
      // entry has none (internal linkage).
      if (tag == DW_TAG_subprogram && !symbol.empty()) {
        frame.Function = symbol;
      } else {
        bool linkage = false;
        std::string name = debug->Units.NameOf(*unit, *scope, linkage);
        frame.Function = linkage ? FrameFunctionName(name.c_str()) : std::move(name);
      }
      out.push_back(frame);
      any = true;
      if (tag == DW_TAG_subprogram) break;
      frame = SourceFrame{file(scope->CallFile), "", static_cast<int64_t>(scope->CallLine)};
    }
    if (!any) {
      frame.Function = symbol;
      out.push_back(frame);
    }
  }

 private:
  // The name of the symbol at `addr`, as dwfl_module_addrname chooses it,
  // through a copy of the module's sized symbols made at its first use
  // (libdw decodes the whole symbol table again for each address). Where
  // the choice would fall to a symbol without size, libdw is asked.
  const char* SymbolAt(Dwfl_Module* mod, GElf_Addr addr) {
    auto [it, fresh] = symbols_.try_emplace(mod);
    SymbolIndex& index = it->second;
    if (fresh) index = SymbolIndex::Of(mod);
    for (const std::vector<Symbol>* pass : {&index.Globals, &index.Locals}) {
      if (const Symbol* found = index.Choose(*pass, addr)) return found->Name;
      // Locals are searched only when no global holds the address, unless
      // a global label without size is right at it.
      if (pass == &index.Globals && index.NamedSizelessGlobalAt(addr)) break;
    }
    return dwfl_module_addrname(mod, addr);
  }

  // The debug sections of a module as its file holds them (decompressed where
  // the file stores them compressed), read at the module's first use; its
  // load bias in `bias`. nullptr for a module without a file.
  struct ModuleDebug {
    DwarfSections Lines;
    DwarfInfoSections Info;
    DwarfUnits Units;
  };
  ModuleDebug* DebugOf(Dwfl_Module* mod, Dwarf_Addr& bias) {
    Elf* elf = dwfl_module_getelf(mod, &bias);
    if (elf == nullptr) return nullptr;
    auto it = debug_.find(mod);
    if (it != debug_.end()) return it->second.get();
    DwarfSections lines;
    DwarfInfoSections info;
    size_t names = 0;
    if (elf_getshdrstrndx(elf, &names) == 0) {
      for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr header;
        if (gelf_getshdr(scn, &header) == nullptr || header.sh_type == SHT_NOBITS) continue;
        const char* name = elf_strptr(elf, names, header.sh_name);
        if (name == nullptr || std::strncmp(name, ".debug_", 7) != 0) continue;
        const std::pair<const char*, std::string_view*> wanted[] = {
            {".debug_line", &lines.Line},          {".debug_line_str", &lines.LineStr},
            {".debug_str", &lines.Str},            {".debug_info", &info.Info},
            {".debug_abbrev", &info.Abbrev},       {".debug_aranges", &info.Aranges},
            {".debug_ranges", &info.Ranges},       {".debug_rnglists", &info.RngLists},
            {".debug_str_offsets", &info.StrOffsets}, {".debug_addr", &info.Addr},
        };
        std::string_view* slot = nullptr;
        for (const auto& [section, where] : wanted) {
          if (std::strcmp(name, section) == 0) slot = where;
        }
        if (slot == nullptr) continue;
        // Only libdwfl's own opening can hold compressed sections (this
        // file's mappings refuse them); they are decompressed in its memory.
        if ((header.sh_flags & SHF_COMPRESSED) != 0 && elf_compress(scn, 0, 0) < 0) continue;
        if (Elf_Data* data = elf_getdata(scn, nullptr); data != nullptr && data->d_buf != nullptr) {
          *slot = std::string_view(static_cast<const char*>(data->d_buf), data->d_size);
        }
      }
    }
    info.Str = lines.Str;
    info.LineStr = lines.LineStr;
    auto made = std::make_unique<ModuleDebug>(ModuleDebug{lines, info, DwarfUnits(info)});
    return debug_.emplace(mod, std::move(made)).first->second.get();
  }

  // The line table of `unit`, read at its first use and kept; nullptr when
  // the unit has none or it cannot be read.
  DwarfLineTable* LinesOf(Dwfl_Module* mod, const ModuleDebug& debug, const DwarfUnitAt& unit) {
    const auto key = std::make_pair(mod, unit.Offset);
    auto it = lines_.find(key);
    if (it != lines_.end()) return it->second ? &*it->second : nullptr;
    std::optional<DwarfLineTable> table;
    if (unit.StmtList) table = DwarfLineTable::Parse(debug.Lines, *unit.StmtList, unit.CompDir);
    it = lines_.emplace(key, std::move(table)).first;
    return it->second ? &*it->second : nullptr;
  }

  char* debuginfo_path_ = nullptr;
  Dwfl_Callbacks callbacks_{};
  Dwfl* dwfl_ = nullptr;
  // 24 bytes: a program's index holds tens of thousands of them.
  struct Symbol {
    GElf_Addr Low = 0;
    const char* Name = nullptr;
    uint32_t Size = 0;
    int Binding = 0;  // libdw's preference: global 3, unique 2, weak 1, local 0
    GElf_Addr High() const { return Low + Size; }
  };
  // The module's sized symbols in table order, each pass apart. A look-up
  // scans a pass: a diagnostic resolves a few dozen addresses, for which
  // sorting the table costs more than the scans.
  struct SymbolIndex {
    std::vector<Symbol> Globals, Locals;
    // Names are read only for the symbols a look-up meets: reading every
    // name would bring the whole string table in, megabytes of it.
    std::multimap<GElf_Addr, const char*> SizelessGlobals;

    bool NamedSizelessGlobalAt(GElf_Addr addr) const {
      auto [first, last] = SizelessGlobals.equal_range(addr);
      return std::any_of(first, last, [](const auto& entry) { return entry.second[0] != '\0'; });
    }

    static SymbolIndex Of(Dwfl_Module* mod) {
      SymbolIndex index;
      const int n = dwfl_module_getsymtab(mod);
      const int first_global = dwfl_module_getsymtab_first_global(mod);
      // Room for every symbol of each pass at once: growing by doubling
      // would hold both copies at its last step.
      if (first_global > 0 && first_global <= n) {
        index.Locals.reserve(static_cast<size_t>(first_global));
        index.Globals.reserve(static_cast<size_t>(n - first_global));
      }
      for (int i = 1; i < n; ++i) {
        GElf_Sym sym;
        GElf_Addr value = 0;
        GElf_Word shndx = 0;
        const char* name = dwfl_module_getsym_info(mod, i, &sym, &value, &shndx, nullptr, nullptr);
        const int type = GELF_ST_TYPE(sym.st_info);
        if (name == nullptr || sym.st_name == 0 || sym.st_shndx == SHN_UNDEF || type == STT_SECTION ||
            type == STT_FILE || type == STT_TLS) {
          continue;
        }
        const bool global = i >= first_global;
        if (sym.st_size == 0) {
          if (global) index.SizelessGlobals.emplace(value, name);
          continue;
        }
        if (sym.st_size > UINT32_MAX) continue;  // no routine is that long
        const int bind = GELF_ST_BIND(sym.st_info);
        const int binding = bind == STB_GLOBAL ? 3 : bind == STB_GNU_UNIQUE ? 2 : bind == STB_WEAK ? 1 : 0;
        (global ? index.Globals : index.Locals)
            .push_back({value, name, static_cast<uint32_t>(sym.st_size), binding});
      }
      return index;
    }

    // Of the symbols of one pass that hold `addr`, the one libdw keeps when
    // it meets them in table order.
    const Symbol* Choose(const std::vector<Symbol>& list, GElf_Addr addr) const {
      const Symbol* closest = nullptr;
      for (const Symbol& s : list) {
        if (addr < s.Low || addr >= s.High() || s.Name[0] == '\0') continue;
        if (closest == nullptr || closest->Low < s.Low || closest->Binding < s.Binding) {
          closest = &s;
        } else if (closest->Low == s.Low &&
                   ((closest->Size > s.Size && closest->Binding <= s.Binding) ||
                    (closest->Size >= s.Size && closest->Binding < s.Binding))) {
          closest = &s;
        }
      }
      return closest;
    }
  };

  std::map<Dwfl_Module*, std::unique_ptr<ModuleDebug>> debug_;
  std::map<Dwfl_Module*, SymbolIndex> symbols_;
  std::map<std::pair<Dwfl_Module*, uint64_t>, std::optional<DwarfLineTable>> lines_;
};

}  // namespace

std::string FrameFunctionName(const char* linkage) {
  if (linkage == nullptr) return "";
  int status = 0;
  char* out = abi::__cxa_demangle(linkage, nullptr, nullptr, &status);
  if (status != 0 || out == nullptr) return linkage;  // a C name
  std::string name = WithoutParameters(out);
  std::free(out);
  return name;
}

std::vector<std::uintptr_t> CaptureStack(int skip, int max) {
  std::vector<void*> raw(static_cast<size_t>(max + skip + 1));
  int n = ::backtrace(raw.data(), static_cast<int>(raw.size()));
  std::vector<std::uintptr_t> out;
  for (int i = skip + 1; i < n && static_cast<int>(out.size()) < max; ++i) {
    out.push_back(reinterpret_cast<std::uintptr_t>(raw[static_cast<size_t>(i)]));
  }
  return out;
}

std::vector<SourceFrame> ResolveStack(const std::vector<std::uintptr_t>& return_addresses) {
  static std::mutex mu;
  static Index* index = nullptr;  // built once, kept for the life of the process
  // The frames at each address seen, as the index answered them: the
  // warnings of one scan come from a few places, and walking the debug data
  // again for each costs more than the scan's own work. Bounded, so that a
  // long run cannot grow it without end.
  static auto* resolved = new std::unordered_map<std::uintptr_t, std::vector<SourceFrame>>();
  constexpr size_t kResolvedLimit = 4096;
  std::lock_guard<std::mutex> lock(mu);
  if (index == nullptr) index = new Index();
  std::vector<SourceFrame> out;
  for (std::uintptr_t pc : return_addresses) {
    if (pc == 0) continue;
    auto it = resolved->find(pc);
    if (it == resolved->end()) {
      if (resolved->size() >= kResolvedLimit) resolved->clear();
      std::vector<SourceFrame> frames;
      index->Resolve(pc - 1, frames);
      ReleaseOwnImages();
      it = resolved->emplace(pc, std::move(frames)).first;
    }
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

}  // namespace hollvane::adapters
