// The program's command line: four options, written with one or two dashes.
//
//   -db PATH | -db=PATH     database file (default ~/.hollvane/hollvane.db)
//   -version                print the version and exit
//   -environment            print build mode, API and storage paths as JSON and exit
//   -scan-and-exit          close the window once the start-up rescan is done
//
// A switch is set by its name alone or by name=true / name=false. Parsing
// stops at the first argument that is not an option (or after "--"); the
// rest are ignored. `-h` and `-help` ask for the usage text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hollvane::app {

struct CommandLine {
  std::string DB;  // empty: the default path
  bool Version = false;
  bool Environment = false;
  bool ScanAndExit = false;
};

struct ParsedCommandLine {
  enum class Outcome { kRun, kHelp, kBadUsage };
  Outcome outcome = Outcome::kRun;
  CommandLine options;  // meaningful for kRun
  std::string error;    // for kBadUsage: what was wrong, one line
};

// `args` are the arguments after the program name. The values are kept as
// given, byte for byte; nothing here interprets them further.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// "Usage of <program>:" and every option with its usage text.
std::string UsageText(std::string_view program);

}  // namespace hollvane::app
