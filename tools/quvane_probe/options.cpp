#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace {

enum class Kind { kText, kPath, kOutput, kCount };

constexpr uint32_t kMaxPeriods = 100000000;

// An option and the commands that take it ("" for every command). Text and
// paths must not be empty; an output may also be "-", standard output.
struct OptionSpec {
  const char* name;
  const char* command;
  Kind kind;
  std::string ProbeOptions::*text;
  uint32_t ProbeOptions::*count;
  uint32_t minCount;
  uint32_t maxCount;
};

constexpr OptionSpec kOptions[] = {
    {"--library", "", Kind::kPath, &ProbeOptions::library, nullptr, 0, 0},
    {"--wait", "latency", Kind::kText, &ProbeOptions::wait, nullptr, 0, 0},
    {"--mode", "latency", Kind::kText, &ProbeOptions::mode, nullptr, 0, 0},
    {"--period", "latency", Kind::kCount, nullptr, &ProbeOptions::periodUs, 1, 4000000},
    {"--periods", "latency", Kind::kCount, nullptr, &ProbeOptions::periods, 1, kMaxPeriods},
    {"--duration", "latency", Kind::kCount, nullptr, &ProbeOptions::durationSeconds, 1, 86400},
    {"--priority", "latency", Kind::kCount, nullptr, &ProbeOptions::priority, 1, 99},
    {"--affinity", "latency", Kind::kCount, nullptr, &ProbeOptions::processor, 0, 1023},
    {"--svg", "latency", Kind::kOutput, &ProbeOptions::svgPath, nullptr, 0, 0},
    {"--json", "latency", Kind::kOutput, &ProbeOptions::jsonPath, nullptr, 0, 0},
    {"--period", "trace", Kind::kCount, nullptr, &ProbeOptions::periodUs, 1, 4000000},
    {"--threads", "trace", Kind::kCount, nullptr, &ProbeOptions::threads, 1, 64},
    {"--iterations", "trace", Kind::kCount, nullptr, &ProbeOptions::iterations, 1, 1000000},
    {"--out", "trace", Kind::kOutput, &ProbeOptions::outPath, nullptr, 0, 0},
    {"--source", "sync", Kind::kText, &ProbeOptions::syncSource, nullptr, 0, 0},
    {"--duration", "sync", Kind::kCount, nullptr, &ProbeOptions::durationSeconds, 1, 86400},
};

// Options without a value, and the commands that take them ("" for every command).
struct FlagOption {
  const char* name;
  const char* command;
  bool ProbeOptions::*flag;
};
constexpr FlagOption kFlags[] = {{"--help", "", &ProbeOptions::help},
                               {"-h", "", &ProbeOptions::help},
                               {"--version", "", &ProbeOptions::version},
                               {"--mlock", "latency", &ProbeOptions::lockMemory},
                               {"--json", "sync", &ProbeOptions::syncJson}};

constexpr const char* kCommands[] = {"info", "latency", "trace", "sync", "help"};

bool IsCommand(std::string_view name) {
  for (const char* c : kCommands) {
    if (name == c) return true;
  }
  return false;
}

// With a command, only a flag of that command (or of every command).
const FlagOption* FindFlag(std::string_view name, const std::string* command = nullptr) {
  for (const FlagOption& f : kFlags) {
    if (name == f.name && (!command || f.command[0] == '\0' || *command == f.command)) return &f;
  }
  return nullptr;
}

const OptionSpec* FindOption(std::string_view name, const std::string& command) {
  for (const OptionSpec& o : kOptions) {
    if (name == o.name && (o.command[0] == '\0' || command == o.command)) return &o;
  }
  return nullptr;
}

// A whole decimal number from min to max.
bool ParseCount(const std::string& text, uint32_t min, uint32_t max, uint32_t& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// "--name=value" as its name and value; any other argument as its name alone.
struct Argument {
  std::string_view name;
  bool joined = false;
  std::string_view value;
};

Argument Split(std::string_view arg) {
  const size_t equals = arg.find('=');
  if (!arg.starts_with("--") || equals == std::string_view::npos) return {arg, false, {}};
  return {arg.substr(0, equals), true, arg.substr(equals + 1)};
}

bool Apply(const OptionSpec& o, const std::string& name, const std::string& value, ProbeOptions& options,
           std::string& error) {
  switch (o.kind) {
    case Kind::kCount:
      if (ParseCount(value, o.minCount, o.maxCount, options.*(o.count))) return true;
      error = "option " + name + " takes a whole number from " + std::to_string(o.minCount) + " to " +
              std::to_string(o.maxCount) + ", not '" + value + "'";
      return false;
    case Kind::kText:
      if (value.empty()) return error = "option " + name + " needs a value", false;
      break;
    case Kind::kPath:
    case Kind::kOutput:
      if (value.empty()) {
        error = "option " + name + " needs a file name" + (o.kind == Kind::kOutput ? " (- for standard output)" : "");
        return false;
      }
      break;
  }
  options.*(o.text) = value;
  return true;
}

}  // namespace

bool ProbeOptions::OutputToStandardOutput() const {
  if (command == "latency") return svgPath == "-" || jsonPath == "-";
  return command == "trace" && outPath == "-";
}

bool ParseOptions(int argc, char** argv, ProbeOptions& options, std::string& error) {
  // The command decides which options apply, so find it first.
  int commandIndex = 0;
  for (int i = 1; i < argc; ++i) {
    const Argument a = Split(argv[i]);
    if (!a.name.starts_with("-")) {
      if (!IsCommand(a.name)) {
        error = std::string("unknown command '") + argv[i] + "'";
        return false;
      }
      options.command = argv[i];
      commandIndex = i;
      break;
    }
    if (!a.joined && !FindFlag(a.name)) ++i;  // skip the value
  }
  bool periodsGiven = false;
  for (int i = 1; i < argc; ++i) {
    if (i == commandIndex) continue;
    const Argument a = Split(argv[i]);
    const std::string name(a.name);
    if (!a.name.starts_with("-")) {
      error = "unexpected argument '" + name + "'";
      return false;
    }
    if (const FlagOption* flag = FindFlag(a.name, &options.command)) {
      if (flag->command[0] != '\0' && options.command != flag->command) {
        return error = "unknown option '" + name + "' for " + options.command, false;
      }
      if (a.joined) return error = "option " + name + " takes no value", false;
      options.*(flag->flag) = true;
      continue;
    }
    const OptionSpec* known = FindOption(a.name, options.command);
    if (!known) {
      error = "unknown option '" + name + "' for " + options.command;
      return false;
    }
    if (!a.joined && i + 1 >= argc) {
      error = "option " + name + " needs a value";
      return false;
    }
    const std::string value = a.joined ? std::string(a.value) : std::string(argv[++i]);
    if (!Apply(*known, name, value, options, error)) return false;
    periodsGiven = periodsGiven || name == "--periods";
  }
  if (options.command == "help") options.help = true;
  // The mode decides how the library is loaded, so it is checked before anything is.
  if (options.mode != "sleep" && options.mode != "event") {
    return error = "option --mode takes sleep or event, not '" + options.mode + "'", false;
  }
  if (options.durationSeconds && options.command == "latency") {
    if (periodsGiven) return error = "--duration and --periods cannot both be given", false;
    // The two loops run one after the other, each for half the duration.
    const uint64_t periods = uint64_t{options.durationSeconds} * 500000 / options.periodUs;
    if (periods > kMaxPeriods) return error = "--duration is too long for a period this short", false;
    options.periods = static_cast<uint32_t>(std::max<uint64_t>(periods, 1));
  }
  if (options.command == "latency" && options.svgPath == "-" && options.jsonPath == "-") {
    error = "--svg and --json cannot both go to standard output";
    return false;
  }
  return true;
}

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: quvane-probe [--library PATH] [COMMAND] [OPTIONS]\n"
               "\n"
               "  info      counter source and frequency, conversion factors, processors,\n"
               "            configuration file, log size, mode and the loaded library (the default)\n"
               "  latency   wake-up error of a quvane wait beside an absolute-time sleep loop\n"
               "      --wait NAME     next-multiple-us (default), next-multiple-clocks,\n"
               "                      until-us or micro-seconds\n"
               "      --mode MODE     sleep (default): the library as configured; event: started\n"
               "                      with its own event source on\n"
               "      --period US     period in microseconds (default 1000)\n"
               "      --periods N     number of periods of each loop (default 10000)\n"
               "      --svg FILE      also write both histograms as an SVG plot\n"
               "      --json FILE     also write the summary figures and the histogram as JSON\n"
               "      --duration S    run S seconds, half for each loop, instead of --periods\n"
               "      --priority N    run the loops at SCHED_FIFO priority N (1-99)\n"
               "      --mlock         lock the probe's memory in RAM first\n"
               "      --affinity CPU  run the loops on processor CPU\n"
               "  trace     log from worker threads, written as Chrome Trace Event JSON\n"
               "      --threads N     worker threads (default 4)\n"
               "      --iterations N  steps per thread (default 50)\n"
               "      --period US     wait of each step in microseconds (default 1000)\n"
               "      --out FILE      output file (default quvane-trace.json)\n"
               "  sync      the library's global time servo: once a second the source, locked or\n"
               "            not, the offset of the source from global time (the probe's own\n"
               "            bracketed reads), the servo's rate and slew\n"
               "      --source S      realtime (default), tai or a /dev/ptpN path\n"
               "      --duration S    end after S seconds with p50/p99/max of the tracking error\n"
               "      --json          each line as JSON\n"
               "  help      this text\n"
               "\n"
               "  --library PATH  the library to load instead of the one beside the probe\n"
               "  --version       the probe's version\n"
               "An option's value may follow it or be joined with '=' (--period=500). A FILE of -\n"
               "is standard output; the report then goes to standard error. Files are written\n"
               "whole or not at all. Ctrl-C or SIGTERM stops latency and trace early; they still report.\n");
}

void PrintUsageError(const std::string& error) {
  std::fprintf(stderr, "quvane-probe: %s\ntry `quvane-probe --help`\n", error.c_str());
}
