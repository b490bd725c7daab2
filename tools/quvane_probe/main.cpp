// quvane-probe: loads quvane as a runtime module does and shows what it offers.
#include <cstdio>
#include <string>

#include "commands.h"
#include "options.h"
#include "quvane_module.h"

#ifndef QUVANE_DEFAULT_LIBRARY
#error "QUVANE_DEFAULT_LIBRARY names the library to load by default"
#endif

namespace {

struct Command {
  const char* name;
  int (*run)(ProbeContext&);
};

constexpr Command kCommands[] = {{"info", RunInfo}, {"latency", RunLatency}, {"trace", RunTrace}};

}  // namespace

int main(int argc, char** argv) {
  ProbeOptions options;
  std::string error;
  if (!ParseOptions(argc, argv, QUVANE_DEFAULT_LIBRARY, options, error)) {
    std::fprintf(stderr, "quvane-probe: %s\n", error.c_str());
    PrintUsage(stderr);
    return kExitUsage;
  }
  if (options.help) {
    PrintUsage(stdout);
    return 0;
  }
  QuvaneModule module;
  if (!module.Load(options.library)) {
    std::fprintf(stderr, "quvane-probe: %s\n", module.error.c_str());
    return kExitFailure;
  }
  TimingEngine* engine = module.getEngine();
  LogEngine* log = module.getLogEngine();
  if (!engine || !log) {
    std::fprintf(stderr, "quvane-probe: %s loaded but its start-up failed (no engines)\n", options.library.c_str());
    return kExitFailure;
  }
  ProbeContext context{module, *engine, *log, options};
  for (const Command& c : kCommands) {
    if (options.command == c.name) return c.run(context);
  }
  return kExitUsage;  // ParseOptions accepts only the commands above
}
