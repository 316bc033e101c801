#include "core/data/adapters/stack_frames.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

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

std::string Demangled(const char* linkage) {
  if (linkage == nullptr) return "";
  int status = 0;
  char* out = abi::__cxa_demangle(linkage, nullptr, nullptr, &status);
  if (status != 0 || out == nullptr) return linkage;  // a C name
  std::string name = WithoutParameters(out);
  std::free(out);
  return name;
}

// The routine's linkage name, following the abstract origin of an inlined
// copy; the plain name when there is none (C routines, main).
std::string RoutineName(Dwarf_Die* die) {
  Dwarf_Attribute attr;
  if (Dwarf_Attribute* a = dwarf_attr_integrate(die, DW_AT_linkage_name, &attr)) return Demangled(dwarf_formstring(a));
  if (Dwarf_Attribute* a = dwarf_attr_integrate(die, DW_AT_MIPS_linkage_name, &attr)) {
    return Demangled(dwarf_formstring(a));
  }
  const char* plain = dwarf_diename(die);
  return plain != nullptr ? plain : "";
}

class Index {
 public:
  Index() {
    callbacks_.find_elf = dwfl_linux_proc_find_elf;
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
    Dwarf_Die* cu = dwfl_module_addrdie(mod, addr, &bias);
    // A file compiled by a relative name is recorded relative to the
    // folder of the compiler's run.
    std::string comp_dir;
    Dwarf_Attribute dir_attr;
    if (cu != nullptr) {
      if (const char* dir = dwarf_formstring(dwarf_attr(cu, DW_AT_comp_dir, &dir_attr))) comp_dir = dir;
    }
    auto absolute = [&](const char* name) -> std::string {
      if (name == nullptr) return "";
      if (name[0] == '/' || comp_dir.empty()) return name;
      return comp_dir + "/" + name;
    };
    SourceFrame inner;
    if (Dwfl_Line* line = dwfl_module_getsrc(mod, addr)) {
      int lineno = 0;
      inner.File = absolute(dwfl_lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr));
      inner.Line = lineno;
    }
    Dwarf_Die* scopes = nullptr;
    int n = cu != nullptr ? dwarf_getscopes(cu, addr - bias, &scopes) : 0;
    Dwarf_Files* files = nullptr;
    size_t nfiles = 0;
    if (cu != nullptr) dwarf_getsrcfiles(cu, &files, &nfiles);
    SourceFrame frame = inner;
    bool any = false;
    for (int i = 0; i < n; ++i) {
      Dwarf_Die* die = &scopes[i];
      int tag = dwarf_tag(die);
      if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine) continue;
      frame.Function = RoutineName(die);
      if (tag == DW_TAG_subprogram) {
        // The symbol table keeps the qualified name of routines whose
        // debug entry has none (internal linkage).
        std::string symbol = Demangled(dwfl_module_addrname(mod, addr));
        if (!symbol.empty()) frame.Function = symbol;
      }
      out.push_back(frame);
      any = true;
      if (tag == DW_TAG_subprogram) break;
      // The caller of an inlined copy continues at its call site.
      Dwarf_Attribute attr;
      Dwarf_Word call_file = 0, call_line = 0;
      dwarf_formudata(dwarf_attr(die, DW_AT_call_file, &attr), &call_file);
      dwarf_formudata(dwarf_attr(die, DW_AT_call_line, &attr), &call_line);
      frame = SourceFrame{};
      frame.File = absolute(files != nullptr ? dwarf_filesrc(files, call_file, nullptr, nullptr) : nullptr);
      frame.Line = static_cast<int64_t>(call_line);
    }
    std::free(scopes);
    if (!any) {
      const char* sym = dwfl_module_addrname(mod, addr);
      inner.Function = Demangled(sym);
      out.push_back(inner);
    }
  }

 private:
  char* debuginfo_path_ = nullptr;
  Dwfl_Callbacks callbacks_{};
  Dwfl* dwfl_ = nullptr;
};

}  // namespace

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
      it = resolved->emplace(pc, std::move(frames)).first;
    }
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

}  // namespace hollvane::adapters
