#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

enum class Kind { kFlag, kText, kPath, kOutput, kCount };

constexpr uint32_t kMaxPeriods = 100000000;
// getopt_long's value for an option without a short form: past every character.
constexpr int kLongOnly = 256;

// An option and the commands that take it ("" for every command). Text and
// paths must not be empty; an output may also be "-", standard output.
struct KnownOption {
  const char* name;  // without its leading "--"
  char shortName;    // 0: none
  const char* command;
  Kind kind;
  std::string ProbeOptions::*text = nullptr;
  uint32_t ProbeOptions::*count = nullptr;
  uint32_t minCount = 0;
  uint32_t maxCount = 0;
  bool ProbeOptions::*flag = nullptr;
};

// Short names follow cyclictest's where it has the option (-t, -i, -l, -D,
// -p, -m, -a, -q); -h is help, as in most tools.
const KnownOption kOptions[] = {
    {"help", 'h', "", Kind::kFlag, nullptr, nullptr, 0, 0, &ProbeOptions::help},
    {"version", 'V', "", Kind::kFlag, nullptr, nullptr, 0, 0, &ProbeOptions::version},
    {"library", 'L', "", Kind::kPath, &ProbeOptions::library},
    {"json", 0, "info", Kind::kFlag, nullptr, nullptr, 0, 0, &ProbeOptions::infoJson},
    {"wait", 'w', "latency", Kind::kText, &ProbeOptions::wait},
    {"mode", 'M', "latency", Kind::kText, &ProbeOptions::mode},
    {"period", 'i', "latency", Kind::kCount, nullptr, &ProbeOptions::periodUs, 1, 4000000},
    {"periods", 'l', "latency", Kind::kCount, nullptr, &ProbeOptions::periods, 1, kMaxPeriods},
    {"duration", 'D', "latency", Kind::kCount, nullptr, &ProbeOptions::durationSeconds, 1, 86400},
    {"threads", 't', "latency", Kind::kCount, nullptr, &ProbeOptions::measuringThreads, 1, 64},
    {"priority", 'p', "latency", Kind::kCount, nullptr, &ProbeOptions::priority, 1, 99},
    {"mlock", 'm', "latency", Kind::kFlag, nullptr, nullptr, 0, 0, &ProbeOptions::lockMemory},
    {"affinity", 'a', "latency", Kind::kCount, nullptr, &ProbeOptions::processor, 0, 1023},
    {"quiet", 'q', "latency", Kind::kFlag, nullptr, nullptr, 0, 0, &ProbeOptions::quiet},
    {"histogram", 0, "latency", Kind::kCount, nullptr, &ProbeOptions::histogramUs, 1, 1000000},
    {"histfile", 0, "latency", Kind::kOutput, &ProbeOptions::histfilePath},
    {"svg", 0, "latency", Kind::kOutput, &ProbeOptions::svgPath},
    {"json", 0, "latency", Kind::kOutput, &ProbeOptions::jsonPath},
    {"period", 'i', "trace", Kind::kCount, nullptr, &ProbeOptions::periodUs, 1, 4000000},
    {"threads", 't', "trace", Kind::kCount, nullptr, &ProbeOptions::threads, 1, 64},
    {"iterations", 'l', "trace", Kind::kCount, nullptr, &ProbeOptions::iterations, 1, 1000000},
    {"out", 'o', "trace", Kind::kOutput, &ProbeOptions::outPath},
    {"source", 0, "sync", Kind::kText, &ProbeOptions::syncSource},
    {"duration", 'D', "sync", Kind::kCount, nullptr, &ProbeOptions::durationSeconds, 1, 86400},
    {"json", 0, "sync", Kind::kFlag, nullptr, nullptr, 0, 0, &ProbeOptions::syncJson},
    {"format", 0, "log", Kind::kText, &ProbeOptions::logFormat},
    {"codes", 0, "log", Kind::kPath, &ProbeOptions::codesPath},
    {"follow", 'f', "log", Kind::kFlag, nullptr, nullptr, 0, 0, &ProbeOptions::follow},
    {"interval", 0, "log", Kind::kCount, nullptr, &ProbeOptions::followIntervalMs, 1, 10000},
    {"duration", 'D', "log", Kind::kCount, nullptr, &ProbeOptions::durationSeconds, 1, 86400},
};

constexpr const char* kCommands[] = {"info", "latency", "trace", "sync", "log", "help"};

bool IsCommand(std::string_view name) {
  return std::find(std::begin(kCommands), std::end(kCommands), name) != std::end(kCommands);
}

// The options command takes (only those every command takes for ""), as
// getopt_long's table and option string: a short option's val is its letter,
// a long-only option's kLongOnly plus its index in entries.
struct OptionTable {
  std::vector<option> longOptions;
  std::string shortOptions = ":";  // ':' first: a missing value is told apart from an unknown option
  std::vector<const KnownOption*> entries;

  explicit OptionTable(const std::string& command) {
    for (const KnownOption& o : kOptions) {
      if (o.command[0] != '\0' && (command.empty() || command != o.command)) continue;
      const int hasArg = o.kind == Kind::kFlag ? no_argument : required_argument;
      const int val = o.shortName ? o.shortName : kLongOnly + static_cast<int>(entries.size());
      longOptions.push_back({o.name, hasArg, nullptr, val});
      if (o.shortName) shortOptions += std::string(1, o.shortName) + (hasArg == no_argument ? "" : ":");
      entries.push_back(&o);
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});
  }

  const KnownOption* ByVal(int val) const {
    if (val >= kLongOnly) return static_cast<size_t>(val - kLongOnly) < entries.size() ? entries[val - kLongOnly] : nullptr;
    for (const KnownOption* o : entries) {
      if (o->shortName == val) return o;
    }
    return nullptr;
  }
  const KnownOption* ByName(std::string_view name) const {
    for (const KnownOption* o : entries) {
      if (name == o->name) return o;
    }
    return nullptr;
  }
};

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

bool Apply(const KnownOption& o, const char* argument, ProbeOptions& options, std::string& error) {
  const std::string name = std::string("--") + o.name;
  const std::string value = argument ? argument : "";
  switch (o.kind) {
    case Kind::kFlag:
      options.*(o.flag) = true;
      return true;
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

// What getopt_long refused (result '?' or ':'), said for the command: the
// argument it stopped at is argv[optind - 1] for a long option; a short
// one's letter is optopt. A value given to a flag is told apart by the
// option itself: glibc returns '?' for it, mingw-w64 ':'.
std::string Refusal(int result, char** argv, const OptionTable& table, const std::string& command) {
  const std::string_view argument = optind > 0 ? argv[optind - 1] : "";
  const std::string_view longName = argument.substr(2, argument.find('=') - 2);
  const bool isLong = argument.starts_with("--") &&
                      (optopt == 0 || optopt >= kLongOnly || table.ByVal(optopt) == table.ByName(longName));
  const std::string name = isLong ? "--" + std::string(longName) : std::string("-") + static_cast<char>(optopt);
  const KnownOption* known = isLong ? table.ByName(longName) : table.ByVal(optopt);
  if (known && known->kind == Kind::kFlag && argument.find('=') != std::string_view::npos) {
    return "option " + name + " takes no value";
  }
  if (result == ':' && known) return "option " + name + " needs a value";
  return "unknown option '" + name + "' for " + command;
}

// Runs getopt_long over argv[0..argc) (argv[0] is skipped; argv[argc] is
// null, as in main's, which mingw-w64's getopt_long reads) with the
// command's table; stopAtOperand: stop at the first operand, else move the
// operands behind the options. Returns the index of the first operand, or
// -1 with error set.
int ParseWith(int argc, char** argv, const OptionTable& table, const std::string& command, bool stopAtOperand,
              ProbeOptions& options, bool& periodsGiven, std::string& error) {
  const std::string shortOptions = (stopAtOperand ? "+" : "") + table.shortOptions;
  optind = 0;  // start over (glibc and mingw-w64 both reset on 0)
  opterr = 0;  // the messages are the probe's own
  for (;;) {
    const int result = getopt_long(argc, argv, shortOptions.c_str(), table.longOptions.data(), nullptr);
    if (result == -1) return optind;
    if (result == '?' || result == ':') return error = Refusal(result, argv, table, command), -1;
    const KnownOption* o = table.ByVal(result);
    if (!o || !Apply(*o, optarg, options, error)) return -1;
    periodsGiven = periodsGiven || o->count == &ProbeOptions::periods;
  }
}

std::string JoinArguments(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i) line += ' ';
    line += argv[i];
  }
  return line;
}

}  // namespace

bool ProbeOptions::OutputToStandardOutput() const {
  if (command == "latency") return svgPath == "-" || jsonPath == "-" || histfilePath == "-";
  if (command == "info") return infoJson;
  return command == "trace" && outPath == "-";
}

bool ParseOptions(int argc, char** argv, ProbeOptions& options, std::string& error) {
  options.commandLine = JoinArguments(argc, argv);
  bool periodsGiven = false;
  // The options every command takes come first, up to the command.
  const OptionTable common("");
  int at = ParseWith(argc, argv, common, options.command, true, options, periodsGiven, error);
  if (at < 0) {
    // An option of a command given before that command: say where it goes.
    for (int i = optind; i < argc; ++i) {
      if (IsCommand(argv[i]) && error.starts_with("unknown option")) {
        error = error.substr(0, error.rfind(" for ")) + " before the command: " + argv[i] + "'s options follow it";
        break;
      }
    }
    return false;
  }
  if (at < argc) {
    if (!IsCommand(argv[at])) return error = std::string("unknown command '") + argv[at] + "'", false;
    options.command = argv[at];
    // argv + at: the command stands where getopt_long expects the program's name.
    const OptionTable table(options.command);
    const int first = ParseWith(argc - at, argv + at, table, options.command, false, options, periodsGiven, error);
    if (first < 0) return false;
    int operand = at + first;
    // log takes the file it reads as its one operand.
    if (options.command == "log" && operand < argc) options.logPath = argv[operand++];
    if (operand < argc) return error = std::string("unexpected argument '") + argv[operand] + "'", false;
  }
  if (options.command == "help") options.help = true;
  if (options.command == "log" && options.logPath.empty() && !options.help) {
    return error = "log needs the log file to read: quvane-probe log FILE", false;
  }
  // The mode decides how the library is loaded, so it is checked before anything is.
  if (options.mode != "sleep" && options.mode != "event") {
    return error = "option --mode takes sleep or event, not '" + options.mode + "'", false;
  }
  if (options.durationSeconds && options.command == "latency") {
    if (periodsGiven) return error = "--duration and --periods cannot both be given", false;
    // Each period of a thread's run is one quvane wait and one host sleep.
    const uint64_t periods = uint64_t{options.durationSeconds} * 500000 / options.periodUs;
    if (periods > kMaxPeriods) return error = "--duration is too long for a period this short", false;
    options.periods = static_cast<uint32_t>(std::max<uint64_t>(periods, 1));
  }
  if (options.command == "latency") {
    const int toStandardOutput = (options.svgPath == "-") + (options.jsonPath == "-") + (options.histfilePath == "-");
    if (toStandardOutput > 1) return error = "only one of --svg, --json and --histfile can go to standard output", false;
  }
  return true;
}

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: quvane-probe [--library PATH] [COMMAND] [OPTIONS]\n"
               "\n"
               "  info      counter source and frequency, conversion factors, processors,\n"
               "            configuration file, log size, mode and the loaded library (the default)\n"
               "      --json              the same figures as JSON on standard output\n"
               "  latency   wake-up error of a quvane wait beside an absolute-time sleep,\n"
               "            the two taking turns, period by period\n"
               "  -w, --wait NAME         next-multiple-us (default), next-multiple-clocks,\n"
               "                          until-us or micro-seconds\n"
               "  -M, --mode MODE         sleep (default): the library as configured; event: started\n"
               "                          with its own event source on\n"
               "  -i, --period US         period in microseconds (default 1000)\n"
               "  -l, --periods N         periods of each wait per thread (default 10000)\n"
               "  -D, --duration S        run S seconds instead of --periods\n"
               "  -t, --threads N         measuring threads, each with its own figures (default 1)\n"
               "  -p, --priority N        run the measuring threads at SCHED_FIFO priority N (1-99)\n"
               "  -m, --mlock             lock the probe's memory in RAM first\n"
               "  -a, --affinity CPU      run the measuring threads on processor CPU\n"
               "  -q, --quiet             no live line, only the report at the end\n"
               "      --histogram US      histogram bins US microseconds wide (default: chosen)\n"
               "      --histfile FILE     also write the histogram as columns of counts\n"
               "      --svg FILE          also write the histograms as an SVG plot\n"
               "      --json FILE         also write the figures and the histogram as JSON\n"
               "  trace     log from worker threads, written as Chrome Trace Event JSON\n"
               "  -t, --threads N         worker threads (default 4)\n"
               "  -l, --iterations N      steps per thread (default 50)\n"
               "  -i, --period US         wait of each step in microseconds (default 1000)\n"
               "  -o, --out FILE          output file (default quvane-trace.json)\n"
               "  sync      the library's global time servo: once a second the source, locked or\n"
               "            not, the offset of the source from global time (the probe's own\n"
               "            bracketed reads), the servo's rate and slew\n"
               "      --source S          realtime (default), tai or a /dev/ptpN path\n"
               "  -D, --duration S        end after S seconds with p50/p99/max of the tracking error\n"
               "      --json              each line as JSON\n"
               "  log FILE  the entries of a log file (SystemSettings/TimingEngineLogFile), also of a\n"
               "            process that died, merged in time order, with each ring's losses\n"
               "      --format F          text (default: TIME CODE DATA lines), chrome or perfetto\n"
               "      --codes FILE        names for the codes: CODE NAME lines\n"
               "  -f, --follow            print new entries as the running process writes them\n"
               "      --interval MS       the follower's poll, in milliseconds (default 10)\n"
               "  -D, --duration S        stop following after S seconds\n"
               "  help      this text\n"
               "\n"
               "  -L, --library PATH      the library to load instead of the one beside the probe\n"
               "  -h, --help              this text\n"
               "  -V, --version           the probe's version\n"
               "\n"
               "A long option's value follows it or is joined with '=' (--period=500); a short\n"
               "option's follows it or is appended (-i500). -- ends the options. A FILE of - is\n"
               "standard output; the report then goes to standard error. Files are written\n"
               "whole or not at all. latency shows a live line each second on standard error\n"
               "unless --quiet. Ctrl-C or SIGTERM stops latency, trace and log --follow early;\n"
               "they still report. log needs no library.\n");
}

void PrintUsageError(const std::string& error) {
  std::fprintf(stderr, "quvane-probe: %s\ntry `quvane-probe --help`\n", error.c_str());
}
