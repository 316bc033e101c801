// hollvane: a family photo archive.
#include <iostream>

#include "services/desktop/app/quit_signals.h"
#include "services/desktop/app/run.h"
#include "services/desktop/app/startup_services.h"

int main(int argc, char** argv) {
  // Before any thread starts: each one inherits the blocked quit signals.
  hollvane::app::BlockQuitSignals();
  hollvane::app::RunIO io;
  if (argc > 0 && argv[0] != nullptr) {
    std::string program = argv[0];
    size_t slash = program.rfind('/');
    io.program = slash == std::string::npos ? program : program.substr(slash + 1);
  }
  for (int i = 1; i < argc; ++i) io.args.emplace_back(argv[i]);
  io.out = &std::cout;
  io.err = &std::cerr;
  return hollvane::app::Main(io, hollvane::app::CurrentBuildStamp(), hollvane::app::DefaultStartupServices());
}
