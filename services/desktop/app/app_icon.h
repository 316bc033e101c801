// The application icon, embedded in the executable.
#pragma once

#include <cstdint>
#include <span>

namespace hollvane::app {

inline constexpr const char* kAppIconName = "Icon.png";

// The PNG bytes; they live for the whole process.
std::span<const std::uint8_t> AppIconPng();

}  // namespace hollvane::app
