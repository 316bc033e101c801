// Plain information lines of the library use cases. They go to standard
// error, not to the application logger, so they reach the console without
// being recorded or sent anywhere.
#pragma once

#include <string_view>

namespace hollvane::usecases {

// Writes "YYYY/MM/DD hh:mm:ss INFO <message>" (local time) as one line to
// standard error. Safe from any thread; never fails.
void WriteInfoLine(std::string_view message);

}  // namespace hollvane::usecases
