#include "core/usecases/library/info_line.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace hollvane::usecases {

void WriteInfoLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string line(stamp, n);
  line += " INFO ";
  line += message;
  line += '\n';
  // One write call, so lines of concurrent callers do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace hollvane::usecases
