#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

enum class Kind { kText, kCount };

// An option and the commands that take it ("" for every command).
struct OptionSpec {
  const char* name;
  const char* command;
  Kind kind;
  std::string ProbeOptions::*text;
  uint32_t ProbeOptions::*count;
  uint32_t maxCount;
};

constexpr OptionSpec kOptions[] = {
    {"--library", "", Kind::kText, &ProbeOptions::library, nullptr, 0},
    {"--wait", "latency", Kind::kText, &ProbeOptions::wait, nullptr, 0},
    {"--period", "latency", Kind::kCount, nullptr, &ProbeOptions::periodUs, 4000000},
    {"--periods", "latency", Kind::kCount, nullptr, &ProbeOptions::periods, 100000000},
    {"--svg", "latency", Kind::kText, &ProbeOptions::svgPath, nullptr, 0},
    {"--period", "trace", Kind::kCount, nullptr, &ProbeOptions::periodUs, 4000000},
    {"--threads", "trace", Kind::kCount, nullptr, &ProbeOptions::threads, 64},
    {"--iterations", "trace", Kind::kCount, nullptr, &ProbeOptions::iterations, 1000000},
    {"--out", "trace", Kind::kText, &ProbeOptions::outPath, nullptr, 0},
};

constexpr const char* kCommands[] = {"info", "latency", "trace"};

bool IsCommand(std::string_view name) {
  for (const char* c : kCommands) {
    if (name == c) return true;
  }
  return false;
}

const OptionSpec* FindOption(std::string_view name, const std::string& command) {
  for (const OptionSpec& o : kOptions) {
    if (name == o.name && (o.command[0] == '\0' || command == o.command)) return &o;
  }
  return nullptr;
}

// A whole decimal number from 1 to max.
bool ParseCount(const char* text, uint32_t max, uint32_t& value) {
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v == 0 || v > max) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, const std::string& defaultLibrary, ProbeOptions& options,
                  std::string& error) {
  options.library = defaultLibrary;
  // The command decides which options apply, so find it first.
  int commandIndex = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') {
      if (!IsCommand(argv[i])) {
        error = std::string("unknown command '") + argv[i] + "'";
        return false;
      }
      options.command = argv[i];
      commandIndex = i;
      break;
    }
    if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "-h") != 0) ++i;  // skip the value
  }
  for (int i = 1; i < argc; ++i) {
    if (i == commandIndex) continue;
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    const OptionSpec* known = FindOption(arg, options.command);
    if (!known) {
      error = arg.starts_with("-") ? "unknown option '" + std::string(arg) + "' for " + options.command
                                   : "unexpected argument '" + std::string(arg) + "'";
      return false;
    }
    if (i + 1 >= argc) {
      error = "option " + std::string(arg) + " needs a value";
      return false;
    }
    const char* value = argv[++i];
    if (known->kind == Kind::kText) {
      options.*(known->text) = value;
    } else if (!ParseCount(value, known->maxCount, options.*(known->count))) {
      error = "option " + std::string(arg) + " takes a whole number from 1 to " + std::to_string(known->maxCount) +
              ", not '" + value + "'";
      return false;
    }
  }
  return true;
}

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: quvane-probe [--library PATH] [COMMAND] [OPTIONS]\n"
               "\n"
               "  info      counter source and frequency, conversion factors, processors,\n"
               "            configured log size, mode and the loaded library (the default)\n"
               "  latency   wake-up error of a quvane wait beside an absolute-time sleep loop\n"
               "      --wait NAME     next-multiple-us (default), next-multiple-clocks,\n"
               "                      until-us or micro-seconds\n"
               "      --period US     period in microseconds (default 1000)\n"
               "      --periods N     number of periods of each loop (default 10000)\n"
               "      --svg FILE      also write both histograms as an SVG plot\n"
               "  trace     log from worker threads, written as Chrome Trace Event JSON\n"
               "      --threads N     worker threads (default 4)\n"
               "      --iterations N  steps per thread (default 50)\n"
               "      --period US     wait of each step in microseconds (default 1000)\n"
               "      --out FILE      output file (default quvane-trace.json)\n"
               "\n"
               "  --library PATH  the library to load instead of the built one\n");
}
