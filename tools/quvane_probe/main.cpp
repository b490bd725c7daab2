// quvane-probe: loads quvane as a runtime module does and shows what it offers.
#include <cstdio>
#include <string>

#include "commands.h"
#include "options.h"
#include "quvane_module.h"

#if !defined(QUVANE_DEFAULT_LIBRARY) || !defined(QUVANE_INSTALLED_LIBRARY)
#error "QUVANE_DEFAULT_LIBRARY names the built library, QUVANE_INSTALLED_LIBRARY the installed one's place"
#endif

namespace {

struct Command {
  const char* name;
  int (*run)(ProbeContext&);
};

constexpr Command kCommands[] = {{"info", RunInfo}, {"latency", RunLatency}, {"trace", RunTrace}};

// The library installed beside this executable when there is one, else the built library.
std::string DefaultLibrary() {
  const std::string installed = DynamicLibrary::ExecutableDirectory() + "/" + QUVANE_INSTALLED_LIBRARY;
  if (FILE* f = std::fopen(installed.c_str(), "rb")) {
    std::fclose(f);
    return installed;
  }
  return QUVANE_DEFAULT_LIBRARY;
}

}  // namespace

int main(int argc, char** argv) {
  ProbeOptions options;
  std::string error;
  if (!ParseOptions(argc, argv, DefaultLibrary(), options, error)) {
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
