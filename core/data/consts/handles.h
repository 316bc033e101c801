// Reserved account handles.
#pragma once

#include <string_view>

namespace hollvane::consts {

// Whether a canonical handle is reserved. "." and "_" are removed first; no
// case folding or trimming happens here.
bool IsReservedHandle(std::string_view handle);

}  // namespace hollvane::consts
