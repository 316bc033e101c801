// Source frames of addresses in this test program, each beside libdw's own
// answer for it: the line through libdw's line table, the routines through
// libdw's scope search.
#include "core/data/adapters/log/stack_frames.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hollvane::adapters {
namespace {

std::string SfDescribed(const std::vector<SourceFrame>& frames) {
  std::string out;
  for (const SourceFrame& f : frames) out += f.File + ":" + std::to_string(f.Line) + " " + f.Function + "\n";
  return out;
}

// libdw over this process, answering the way stack frames are meant to be
// found: the row from dwfl_module_getsrc, the innermost scope from
// dwarf_getscopes, and the routines around it from dwarf_getscopes_die.
class SfLibdw {
 public:
  SfLibdw() {
    callbacks_.find_elf = dwfl_linux_proc_find_elf;
    callbacks_.find_debuginfo = dwfl_standard_find_debuginfo;
    callbacks_.debuginfo_path = &path_;
    dwfl_ = dwfl_begin(&callbacks_);
    dwfl_report_begin(dwfl_);
    dwfl_linux_proc_report(dwfl_, ::getpid());
    dwfl_report_end(dwfl_, nullptr, nullptr);
  }
  ~SfLibdw() { dwfl_end(dwfl_); }

  Dwfl_Module* ModuleOf(uintptr_t addr) { return dwfl_addrmodule(dwfl_, addr); }

  // Addresses spread over the routines of `mod`: the first byte after each
  // routine's start, its middle and its last byte, of every `step`-th routine.
  std::vector<uintptr_t> Addresses(Dwfl_Module* mod, int step) {
    std::vector<uintptr_t> out;
    const int n = dwfl_module_getsymtab(mod);
    for (int i = 0, kept = 0; i < n; ++i) {
      GElf_Sym sym;
      GElf_Addr value = 0;
      const char* name = dwfl_module_getsym_info(mod, i, &sym, &value, nullptr, nullptr, nullptr);
      if (name == nullptr || GELF_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_size < 4) continue;
      if (kept++ % step != 0) continue;
      for (GElf_Addr at : {value + 1, value + sym.st_size / 2, value + sym.st_size - 1}) out.push_back(at);
    }
    return out;
  }

  // How many units' address ranges hold `addr`. A routine shared between
  // units (an inline function compiled into each) is described by all of
  // them, while only the first copy's code was kept; libdw may answer from
  // any of them.
  int UnitsClaiming(Dwfl_Module* mod, uintptr_t addr) {
    Dwarf_Addr bias = 0;
    Dwarf* dwarf = dwfl_module_getdwarf(mod, &bias);
    Dwarf_Aranges* aranges = nullptr;
    size_t n = 0;
    if (dwarf == nullptr || dwarf_getaranges(dwarf, &aranges, &n) != 0) return 0;
    int claiming = 0;
    for (size_t i = 0; i < n; ++i) {
      Dwarf_Addr start = 0;
      Dwarf_Word length = 0;
      if (dwarf_getarangeinfo(dwarf_onearange(aranges, i), &start, &length, nullptr) == 0 && start <= addr - bias &&
          addr - bias < start + length) {
        ++claiming;
      }
    }
    return claiming;
  }

  std::vector<SourceFrame> Frames(uintptr_t addr) {
    std::vector<SourceFrame> out;
    Dwfl_Module* mod = dwfl_addrmodule(dwfl_, addr);
    Dwarf_Addr bias = 0;
    if (mod == nullptr) return out;
    Dwarf_Die* cu = dwfl_module_addrdie(mod, addr, &bias);
    const char* sym = dwfl_module_addrname(mod, addr);
    const std::string symbol = sym != nullptr ? FrameFunctionName(sym) : "";
    if (cu == nullptr) return {SourceFrame{"", symbol, 0}};
    Dwarf_Attribute attr;
    const char* dir = dwarf_formstring(dwarf_attr(cu, DW_AT_comp_dir, &attr));
    auto absolute = [&](const char* name) -> std::string {
      if (name == nullptr) return "";
      if (name[0] == '/' || dir == nullptr) return name;
      return std::string(dir) + "/" + name;
    };
    SourceFrame frame;
    if (Dwfl_Line* line = dwfl_module_getsrc(mod, addr)) {
      int lineno = 0;
      frame.File = absolute(dwfl_lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr));
      frame.Line = lineno;
    }
    Dwarf_Files* files = nullptr;
    size_t nfiles = 0;
    dwarf_getsrcfiles(cu, &files, &nfiles);
    Dwarf_Die* innermost = nullptr;
    Dwarf_Die* chain = nullptr;
    const int n = dwarf_getscopes(cu, addr - bias, &innermost) > 0 ? dwarf_getscopes_die(innermost, &chain) : 0;
    bool any = false;
    for (int i = 0; i < n; ++i) {
      const int tag = dwarf_tag(&chain[i]);
      if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine) continue;
      Dwarf_Attribute a;
      const char* linkage = dwarf_formstring(dwarf_attr_integrate(&chain[i], DW_AT_linkage_name, &a));
      frame.Function = tag == DW_TAG_subprogram && !symbol.empty() ? symbol
                       : linkage != nullptr                        ? FrameFunctionName(linkage)
                                                                   : Plain(&chain[i]);
      out.push_back(frame);
      any = true;
      if (tag == DW_TAG_subprogram) break;
      Dwarf_Word call_file = 0, call_line = 0;
      dwarf_formudata(dwarf_attr(&chain[i], DW_AT_call_file, &a), &call_file);
      dwarf_formudata(dwarf_attr(&chain[i], DW_AT_call_line, &a), &call_line);
      frame = SourceFrame{absolute(files != nullptr ? dwarf_filesrc(files, call_file, nullptr, nullptr) : nullptr), "",
                          static_cast<int64_t>(call_line)};
    }
    std::free(innermost);
    std::free(chain);
    if (!any) {
      frame.Function = symbol;
      out.push_back(frame);
    }
    return out;
  }

 private:
  static std::string Plain(Dwarf_Die* die) {
    const char* plain = dwarf_diename(die);
    return plain != nullptr ? plain : "";
  }

  char* path_ = nullptr;
  Dwfl_Callbacks callbacks_{};
  Dwfl* dwfl_ = nullptr;
};

__attribute__((noinline)) std::vector<uintptr_t> SfCaptured() {
  std::vector<uintptr_t> stack = CaptureStack(0, 4);
  asm volatile("");  // keeps the call from becoming a jump
  return stack;
}
constexpr int kSfCapturedLine = __LINE__ - 4;
__attribute__((always_inline)) inline std::vector<uintptr_t> SfInlined() {
  std::vector<uintptr_t> stack = SfCaptured();
  asm volatile("");
  return stack;
}
constexpr int kSfInlinedLine = __LINE__ - 4;
__attribute__((noinline)) std::vector<uintptr_t> SfCaller() {
  std::vector<uintptr_t> stack = SfInlined();
  asm volatile("");
  return stack;
}
constexpr int kSfCallerLine = __LINE__ - 4;

// A call inlined into its caller gives a frame of its own at the call it
// makes, and its caller's frame follows at the line of the inlined call.
TEST(StackFramesTest, AnInlinedCallKeepsItsCallersFrame) {
  const std::vector<SourceFrame> frames = ResolveStack(SfCaller());
  ASSERT_GE(frames.size(), 3u) << SfDescribed(frames);
  const std::string file = frames[0].File;
  EXPECT_TRUE(file.ends_with("core/data/adapters/log/stack_frames_test.cpp")) << file;
  EXPECT_EQ(file[0], '/') << file;
  // An inlined copy of a routine without linkage is named by its plain name.
  const std::pair<const char*, int64_t> want[] = {
      {"hollvane::adapters::(anonymous namespace)::SfCaptured", kSfCapturedLine},
      {"SfInlined", kSfInlinedLine},
      {"hollvane::adapters::(anonymous namespace)::SfCaller", kSfCallerLine}};
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(frames[i].File, file) << SfDescribed(frames);
    EXPECT_EQ(frames[i].Function, want[i].first) << SfDescribed(frames);
    EXPECT_EQ(frames[i].Line, want[i].second) << SfDescribed(frames);
  }
}

// Every 60th routine of this program at three places each (some hundreds of
// addresses over the units linked in, a third of them inside inlined
// calls): the same frames as libdw gives, where one unit describes the
// address.
TEST(StackFramesTest, AddressesOfThisProgramResolveAsLibdwResolvesThem) {
  SfLibdw libdw;
  Dwfl_Module* self = libdw.ModuleOf(reinterpret_cast<uintptr_t>(&SfDescribed));
  ASSERT_NE(self, nullptr);
  const std::vector<uintptr_t> addresses = libdw.Addresses(self, 60);
  ASSERT_GT(addresses.size(), 300u);
  int inlined = 0, mismatched = 0;
  for (uintptr_t addr : addresses) {
    if (libdw.UnitsClaiming(self, addr) > 1) continue;
    // ResolveStack takes return addresses and looks one byte before each.
    const std::vector<SourceFrame> got = ResolveStack({addr + 1}), want = libdw.Frames(addr);
    if (got.size() > 1) ++inlined;
    if (SfDescribed(got) != SfDescribed(want) && ++mismatched <= 10) {
      ADD_FAILURE() << std::hex << addr << "\n got:\n" << SfDescribed(got) << " libdw:\n" << SfDescribed(want);
    }
  }
  EXPECT_EQ(mismatched, 0) << "of " << addresses.size();
  EXPECT_GT(inlined, 0) << "no address inside an inlined call was tried";
}

// The resident size of each mapping of this program's whole file (the debug
// data is read through one; the loader maps only segments, each smaller).
std::vector<long> SfWholeFileMappingsRssKiB() {
  const std::string exe = std::filesystem::canonical("/proc/self/exe");
  struct stat st{};
  if (::stat(exe.c_str(), &st) != 0) return {};
  std::ifstream smaps("/proc/self/smaps");
  std::vector<long> out;
  std::string line;
  bool whole = false;
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode >> path;
    if (range.find('-') != std::string::npos && !range.ends_with(":")) {
      const size_t dash = range.find('-');
      const uintptr_t lo = std::stoull(range.substr(0, dash), nullptr, 16);
      const uintptr_t hi = std::stoull(range.substr(dash + 1), nullptr, 16);
      whole = path == exe && offset == "00000000" && hi - lo >= static_cast<uintptr_t>(st.st_size);
    } else if (whole && range == "Rss:") {
      out.push_back(std::stol(perms));
    }
  }
  return out;
}

// Resolving leaves none of the debug data it read resident: a process that
// logged a few warnings must not carry the units it walked from then on.
// What is read again comes back the same (the comparison with libdw above
// resolves hundreds of addresses, each after the last one's pages went).
TEST(StackFramesTest, DebugDataReadForAResolutionIsNotKeptResident) {
  const std::vector<SourceFrame> first = ResolveStack(SfCaller());
  ASSERT_FALSE(first.empty());
  const std::vector<long> rss = SfWholeFileMappingsRssKiB();
  ASSERT_EQ(rss.size(), 1u) << "the debug data is read through one mapping of the program";
  EXPECT_EQ(rss[0], 0);
  const std::vector<uintptr_t> fresh = {reinterpret_cast<uintptr_t>(&SfWholeFileMappingsRssKiB) + 8};
  EXPECT_FALSE(ResolveStack(fresh).empty());
  EXPECT_EQ(SfWholeFileMappingsRssKiB(), std::vector<long>{0});
  std::vector<SourceFrame> again = ResolveStack(SfCaller());
  ASSERT_GE(again.size(), 3u);
  ASSERT_GE(first.size(), 3u);
  // The same routines; only the test's own line differs.
  again.resize(3);
  EXPECT_EQ(SfDescribed(again), SfDescribed({first.begin(), first.begin() + 3}));
}

TEST(StackFramesTest, FunctionNamesLoseTheirParametersOnly) {
  const struct {
    const char* linkage;
    const char* want;
  } cases[] = {
      {"_ZN1a1bIiE1fEi", "a::b<int>::f"},
      {"_ZNK1a1gEv", "a::g"},                                            // const member
      {"_ZN12_GLOBAL__N_14workEv", "(anonymous namespace)::work"},
      {"_ZZN1a1fEiENKUliE_clEi", "a::f::{lambda#1}::operator()"},        // a lambda's call operator
      {"_ZN1a1hISt6vectorIiSaIiEEEEvRKT_", "void a::h<std::vector<int, std::allocator<int> > >"},
      {"_ZN1aclEv", "a::operator()"},
      {"main", "main"},                                                  // not mangled
      {"not_a_mangled_name", "not_a_mangled_name"},
  };
  for (const auto& c : cases) EXPECT_EQ(FrameFunctionName(c.linkage), c.want) << c.linkage;
}

}  // namespace
}  // namespace hollvane::adapters
