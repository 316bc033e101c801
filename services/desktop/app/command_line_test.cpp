/*
 * Checks the parser and the usage text by comparing whole results, error wording included. The
 * accepted and the refused command lines sit in two tables, each row run through ParseCommandLine
 * on its own, so a new spelling or mistake is covered by adding a row. Separate tests pin down
 * when help is reported and the exact usage layout.
 */
#include "services/desktop/app/command_line.h"

#include <gtest/gtest.h>

namespace hollvane::app {
namespace {

using CommandOutcome = ParsedCommandLine::Outcome;

// Each row gives the arguments and the complete options expected from them, so a switch set by
// accident fails as surely as one that was missed.
TEST(ParseCommandLine, AcceptsEveryWayOfWritingTheOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string db;
    bool version, environment, scan;
  };
  // The rows "-db=" and no arguments at all both expect an empty DB, which stands for the default
  // path. The last row holds quotes, a newline and a byte that is not valid UTF-8, to show that
  // values pass through unchanged.
  const Case cases[] = {
      {{}, "", false, false, false},
      {{"-db", "/x/a.db"}, "/x/a.db", false, false, false},
      {{"--db", "/x/a.db"}, "/x/a.db", false, false, false},
      {{"-db=/x/a.db"}, "/x/a.db", false, false, false},
      {{"--db=/x/a=b.db"}, "/x/a=b.db", false, false, false},
      {{"-db="}, "", false, false, false},
      {{"-db", "-version"}, "-version", false, false, false},  // a value may begin with a dash
      {{"-db", "a.db", "-db", "b.db"}, "b.db", false, false, false},  // the last one counts
      {{"-version"}, "", true, false, false},
      {{"--version=true"}, "", true, false, false},
      {{"-version=1", "-version=false"}, "", false, false, false},
      {{"-environment", "--scan-and-exit"}, "", false, true, true},
      {{"-scan-and-exit=T", "-environment=F"}, "", false, false, true},
      {{"-version", "rest", "-db", "ignored"}, "", true, false, false},  // stops at a plain word
      {{"--", "-version"}, "", false, false, false},
      {{"-", "-version"}, "", false, false, false},
      {{"-db", "/tmp/$(rm -rf ~); `x` 'y' \"z\"\n\xff"}, "/tmp/$(rm -rf ~); `x` 'y' \"z\"\n\xff", false, false, false},
  };
  for (const Case& c : cases) {
    std::string trace;
    // Brackets show where one argument ends and the next begins, so "-db" followed by "a.db" reads
    // [-db][a.db] in a failure.
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    ParsedCommandLine got = ParseCommandLine(c.args);
    // A wrong outcome ends the whole test here, since the options mean something only for kRun;
    // the checks below let the remaining rows run.
    ASSERT_EQ(got.outcome, CommandOutcome::kRun) << got.error;
    EXPECT_EQ(got.options.DB, c.db);
    EXPECT_EQ(got.options.Version, c.version);
    EXPECT_EQ(got.options.Environment, c.environment);
    EXPECT_EQ(got.options.ScanAndExit, c.scan);
  }
}

// Errors name the option with one dash however it was typed, as "--nope=1" shows, while syntax
// errors quote the argument whole. Names are case-sensitive, so "-DB" is unknown.
TEST(ParseCommandLine, ReportsBadUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"-verbose"}, "flag provided but not defined: -verbose"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-DB", "x"}, "flag provided but not defined: -DB"},
      {{"-db"}, "flag needs an argument: -db"},
      {{"-version=yes"}, "invalid boolean value \"yes\" for -version: parse error"},
      {{"---db", "x"}, "bad flag syntax: ---db"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-version", "-bogus"}, "flag provided but not defined: -bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ParsedCommandLine got = ParseCommandLine(c.args);
    EXPECT_EQ(got.outcome, CommandOutcome::kBadUsage);
    EXPECT_EQ(got.error, c.error);
  }
}

// Parsing goes from left to right and the first thing that ends it decides: an earlier valid
// switch does not hide help, but an earlier mistake or plain word does.
TEST(ParseCommandLine, HelpWinsOnlyWhereItIsReached) {
  for (const char* arg : {"-h", "--h", "-help", "--help"}) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(ParseCommandLine({"-version", arg}).outcome, CommandOutcome::kHelp);
  }
  EXPECT_EQ(ParseCommandLine({"-bogus", "-h"}).outcome, CommandOutcome::kBadUsage);
  EXPECT_EQ(ParseCommandLine({"word", "-h"}).outcome, CommandOutcome::kRun);
}

// The whole text is compared, so changing an option's wording, order or indentation in the table
// or in UsageText means changing it here too.
TEST(UsageText, ListsEveryOption) {
  EXPECT_EQ(UsageText("hollvane"),
            "Usage of hollvane:\n"
            "  -db string\n    \tdatabase file (default ~/.hollvane/hollvane.db)\n"
            "  -environment\n    \tprint build mode, API and storage paths as JSON and exit\n"
            "  -scan-and-exit\n    \tclose the window once the start-up rescan is done\n"
            "  -version\n    \tprint the version and exit\n");
}

}  // namespace
}  // namespace hollvane::app
