// The probe's command line: one command and its options.
#ifndef QUVANE_PROBE_OPTIONS_H
#define QUVANE_PROBE_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <string>

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr uint32_t kAnyProcessor = 0xFFFFFFFF;

struct ProbeOptions {
  std::string library;  // "": the library installed or built beside the probe
  std::string command = "info";
  std::string commandLine;  // the arguments as given, for the outputs that record the run
  bool help = false;
  bool version = false;
  // info
  bool infoJson = false;  // the figures as JSON on standard output instead of text
  // latency
  std::string wait = "next-multiple-us";
  std::string mode = "sleep";  // "sleep" or "event": how the library is started for the run
  uint32_t periodUs = 1000;
  uint32_t periods = 10000;
  std::string svgPath;
  std::string jsonPath;
  uint32_t durationSeconds = 0;  // 0: run periods; else each loop runs half of it
  uint32_t priority = 0;         // SCHED_FIFO priority of the measuring thread; 0 leaves it
  bool lockMemory = false;
  uint32_t processor = kAnyProcessor;  // the processor the measuring threads are pinned to
  uint32_t measuringThreads = 1;       // threads that measure at once, each with its own figures
  uint32_t histogramUs = 0;            // bin width of the histograms in us; 0 chooses one
  std::string histfilePath;            // the histogram as a table of columns
  bool quiet = false;                  // no live line
  // trace
  uint32_t threads = 4;
  uint32_t iterations = 50;
  std::string outPath = "quvane-trace.json";
  // sync (with durationSeconds: 0 runs until stopped)
  std::string syncSource = "realtime";
  bool syncJson = false;
  // log FILE (with durationSeconds: 0 follows until stopped)
  std::string logPath;
  std::string logFormat = "text";
  std::string codesPath;  // "": codes are named by their number
  bool follow = false;
  uint32_t followIntervalMs = 10;

  // True when an output goes to standard output ("-"): the report then goes to standard error.
  bool OutputToStandardOutput() const;
};

// Parses argv with getopt_long: options that every command takes, the
// command, then its options; a long option's value follows it or is joined
// to it by '=' (--period=500), a short one's follows it or is appended (-i500);
// "--" ends the options. False with error set for an unknown command or
// option, a missing, empty or bad value. argv's order may change (getopt
// moves the operands behind the options).
bool ParseOptions(int argc, char** argv, ProbeOptions& options, std::string& error);

void PrintUsage(FILE* out);
// The error on one line, then where to find the usage.
void PrintUsageError(const std::string& error);

#endif
