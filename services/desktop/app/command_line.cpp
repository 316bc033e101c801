/*
 * Turns the arguments after the program name into a CommandLine or a one-line error, and builds
 * the usage text. ParseCommandLine walks the arguments from left to right, looks each name up in
 * kOptions, and stores the value or returns at the first mistake. UsageText reads the same table,
 * so a new row is both accepted and listed, but a new switch also needs its line in Set to have an
 * effect.
 */
#include "services/desktop/app/command_line.h"

#include <optional>

namespace hollvane::app {
namespace {

struct Option {
  const char* name;
  const char* usage;
  bool is_switch;
};

// Sorted by name: the usage text lists them in this order.
const Option kOptions[] = {
    {"db", "database file (default ~/.hollvane/hollvane.db)", false},
    {"environment", "print build mode, API and storage paths as JSON and exit", true},
    {"scan-and-exit", "close the window once the start-up rescan is done", true},
    {"version", "print the version and exit", true},
};

const Option* FindOption(std::string_view name) {
  for (const Option& o : kOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// Only these exact spellings count: "yes", "tRUE" or an empty text gives nullopt, which the parser
// reports as bad usage.
std::optional<bool> ParseSwitchValue(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::nullopt;
}

void Set(CommandLine& cl, std::string_view name, bool on) {
  if (name == "version") cl.Version = on;
  if (name == "environment") cl.Environment = on;
  if (name == "scan-and-exit") cl.ScanAndExit = on;
}

ParsedCommandLine Bad(std::string error) {
  ParsedCommandLine out;
  out.outcome = ParsedCommandLine::Outcome::kBadUsage;
  out.error = std::move(error);
  return out;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // "-" and plain words end the options
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the options
    std::string_view body = arg.substr(dashes);
    // "---db" leaves the body "-db" and "-=x" leaves "=x"; both are refused here, before any name
    // lookup.
    if (body.empty() || body[0] == '-' || body[0] == '=') return Bad("bad flag syntax: " + std::string(arg));
    size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    std::optional<std::string_view> value;
    // Only the first '=' splits: "--db=/x/a=b.db" keeps "/x/a=b.db". With "-db=" the value is
    // present but empty, so the next argument is not consumed.
    if (eq != std::string_view::npos) value = body.substr(eq + 1);
    const Option* opt = FindOption(name);
    if (opt == nullptr) {
      if (name == "h" || name == "help") {
        out.outcome = ParsedCommandLine::Outcome::kHelp;
        return out;
      }
      return Bad("flag provided but not defined: -" + std::string(name));
    }
    if (opt->is_switch) {
      // A switch never takes the next argument: "-version false" turns it on, then parsing stops
      // at the plain word "false".
      std::optional<bool> on = value ? ParseSwitchValue(*value) : std::optional<bool>(true);
      if (!on) {
        return Bad("invalid boolean value \"" + std::string(*value) + "\" for -" + std::string(name) + ": parse error");
      }
      Set(out.options, name, *on);
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return Bad("flag needs an argument: -" + std::string(name));
      value = args[++i];  // taken as it is, even when it begins with a dash
    }
    // Every option that is not a switch lands here, which holds while db is the only one.
    out.options.DB = std::string(*value);
  }
  return out;
}

std::string UsageText(std::string_view program) {
  std::string out = "Usage of " + std::string(program) + ":\n";
  for (const Option& o : kOptions) {
    out += "  -" + std::string(o.name);
    if (!o.is_switch) out += " string";
    out += "\n    \t" + std::string(o.usage) + "\n";
  }
  return out;
}

}  // namespace hollvane::app
