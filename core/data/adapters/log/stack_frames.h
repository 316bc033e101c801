// The current call stack, as return addresses and as source frames.
//
// Addresses are resolved through the DWARF data of the loaded objects: the
// objects and their symbols through elfutils' libdwfl, units and line tables
// through readers of our own (stack_frames_units, stack_frames_line_table).
// Each address gives one frame per routine at that place, innermost first,
// inlined calls included. A frame's file is the source
// path as it was compiled, its function the routine's qualified name
// without parameters, as the C++ demangler writes it.
//
// Thread safety: any thread; resolution shares one process-wide index of the
// loaded objects, built at the first call, under a lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hollvane::adapters {

struct SourceFrame {
  std::string File;      // "" when unknown
  std::string Function;  // "" when unknown
  int64_t Line = 0;      // 0 when unknown
};

// Up to `max` return addresses of the calling thread's stack, skipping
// `skip` frames above the caller of CaptureStack.
std::vector<std::uintptr_t> CaptureStack(int skip, int max);

// The frames at each address in order, each address's inlined calls
// innermost first. Return addresses are looked up one byte earlier, inside
// the call.
std::vector<SourceFrame> ResolveStack(const std::vector<std::uintptr_t>& return_addresses);

// The name a frame shows for a routine's linkage (mangled) name: demangled,
// without parameter lists or a trailing const or reference qualifier; a
// name that is not mangled as it is.
std::string FrameFunctionName(const char* linkage_name);

}  // namespace hollvane::adapters
