// The probe's command line: one command and its options.
#ifndef QUVANE_PROBE_OPTIONS_H
#define QUVANE_PROBE_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <string>

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct ProbeOptions {
  std::string library;
  std::string command = "info";
  bool help = false;
  // latency
  std::string wait = "next-multiple-us";
  uint32_t periodUs = 1000;
  uint32_t periods = 10000;
  std::string svgPath;
  // trace
  uint32_t threads = 4;
  uint32_t iterations = 50;
  std::string outPath = "quvane-trace.json";
};

// Parses argv into options (library starts as defaultLibrary). False with
// error set for an unknown command or option, a missing or bad value.
bool ParseOptions(int argc, char** argv, const std::string& defaultLibrary, ProbeOptions& options,
                  std::string& error);

void PrintUsage(FILE* out);

#endif
