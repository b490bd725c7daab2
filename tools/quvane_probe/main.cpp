// quvane-probe: loads quvane as a runtime module does and shows what it offers.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "event_mode_request.h"
#include "options.h"
#include "quvane/version.h"
#include "quvane_module.h"

#if !defined(QUVANE_LIBRARY_NAMES) || !defined(QUVANE_LIBRARY_FROM_BINDIR)
#error "QUVANE_LIBRARY_NAMES lists the library's file names, QUVANE_LIBRARY_FROM_BINDIR its directory relative to the probe's"
#endif

namespace {

struct Command {
  const char* name;
  int (*run)(ProbeContext&);
};

// log is not here because RunCommand runs it before any library is loaded, and help is turned into
// the help option by ParseOptions. A command added to the parser's list needs an entry here too,
// or it ends in kExitUsage.
constexpr Command kCommands[] = {
    {"info", RunInfo}, {"latency", RunLatency}, {"trace", RunTrace}, {"sync", RunSync}};

// Where the library is looked for when --library names none: where the
// installation puts it, then beside the probe, where the build copies it;
// in each place under each of its names in turn.
std::vector<std::string> LibraryCandidates() {
  const std::string directory = DynamicLibrary::ExecutableDirectory() + "/";
  std::vector<std::string> candidates;
  // Place and name are joined without a separator, so QUVANE_LIBRARY_FROM_BINDIR has to end in a
  // slash.
  for (const std::string& place : {directory + QUVANE_LIBRARY_FROM_BINDIR, directory}) {
    for (const char* name : {QUVANE_LIBRARY_NAMES}) {
      if (std::find(candidates.begin(), candidates.end(), place + name) == candidates.end()) {
        candidates.push_back(place + name);
      }
    }
  }
  return candidates;
}

// The first candidate that opens for reading wins, even if loading it fails later; path is left
// alone when none does.
bool FindLibrary(std::string& path) {
  const std::vector<std::string> candidates = LibraryCandidates();
  for (const std::string& candidate : candidates) {
    if (FILE* f = std::fopen(candidate.c_str(), "rb")) {
      std::fclose(f);
      path = candidate;
      return true;
    }
  }
  std::string looked;
  for (const std::string& candidate : candidates) looked += (looked.empty() ? "" : " and ") + candidate;
  std::fprintf(stderr, "quvane-probe: found no quvane library (looked for %s); name one with --library PATH\n",
               looked.c_str());
  return false;
}

int RunCommand(ProbeOptions& options) {
  if (options.help) {
    PrintUsage(stdout);
    return 0;
  }
  if (options.version) {
    std::printf("quvane-probe %s\n", QUVANE_VERSION_STRING);
    return 0;
  }
  // Reading a log file needs no engine, so this comes before the search for a library.
  if (options.command == "log") return RunLog(options);
  if (options.library.empty() && !FindLibrary(options.library)) return kExitFailure;
  EventModeRequest eventMode;
  std::string error;
  // Begin has to come before Load, because the library reads its configuration while it loads.
  // Only latency in event mode and sync ask for it; the other runs take the configuration as it
  // is.
  if ((options.command == "latency" && options.mode == "event" && !eventMode.Begin(error)) ||
      (options.command == "sync" &&
       !eventMode.Begin("TimingEngineGlobalTimeSource", options.syncSource, "sync",
                        "the library's global time servo on that source", error))) {
    std::fprintf(stderr, "quvane-probe: %s\n", error.c_str());
    return kExitFailure;
  }
  QuvaneModule module;
  const bool loaded = module.Load(options.library);
  // End comes before the result is tested, so it is called after a failed load as well.
  eventMode.End();  // the library has read its configuration
  if (!loaded) {
    std::fprintf(stderr, "quvane-probe: %s\n", module.error.c_str());
    return kExitFailure;
  }
  TimingEngine* engine = module.getEngine();
  LogEngine* log = module.getLogEngine();
  if (!engine || !log) {
    std::fprintf(stderr, "quvane-probe: %s loaded but its start-up failed (no engines)\n", options.library.c_str());
    return kExitFailure;
  }
  // When an output file is standard output, the report moves to standard error so that it does not
  // mix with the JSON, SVG or histogram. The context refers to module and options, which outlive
  // the run.
  ProbeContext context{module, *engine, *log, options, options.OutputToStandardOutput() ? stderr : stdout};
  for (const Command& c : kCommands) {
    if (options.command == c.name) return c.run(context);
  }
  return kExitUsage;  // ParseOptions accepts only the commands above
}

// A run whose report could not be written has failed, whatever it measured.
int CheckStandardOutput(int code) {
  // ferror may report a write that failed long before, while this flush succeeds; errno cleared
  // here then stays 0 and the plain text is printed instead of an unrelated reason.
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return code;
  std::fprintf(stderr, "quvane-probe: cannot write standard output: %s\n",
               errno ? std::strerror(errno) : "write failed");
  // A code that already tells of a failure is kept; only 0 becomes kExitFailure.
  return code ? code : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  ProbeOptions options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    PrintUsageError(error);
    return kExitUsage;
  }
  try {
    // RunCommand finishes before the check flushes its output. If it throws, its locals, the
    // module among them, are destroyed before a handler prints, the check is skipped and the exit
    // code is kExitFailure.
    return CheckStandardOutput(RunCommand(options));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "quvane-probe: not enough memory for this run\n");
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "quvane-probe: %s\n", e.what());
  }
  return kExitFailure;
}
