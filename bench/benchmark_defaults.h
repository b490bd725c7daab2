// Google Benchmark's start with default flags that the command line overrides.
#ifndef QUVANE_BENCH_BENCHMARK_DEFAULTS_H
#define QUVANE_BENCH_BENCHMARK_DEFAULTS_H

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// Adds each "--flag=value" of defaults whose flag the command line does not
// give, then initialises the library; false on an unrecognised argument.
inline bool InitializeWithDefaults(int argc, char** argv, const std::vector<std::string>& defaults) {
  static std::vector<std::string> added;
  std::vector<char*> args(argv, argv + argc);
  for (const std::string& flag : defaults) {
    const std::string name = flag.substr(0, flag.find('='));
    bool given = false;
    for (int i = 1; i < argc; ++i) given |= std::string(argv[i]).rfind(name, 0) == 0;
    if (!given) added.push_back(flag);
  }
  for (std::string& flag : added) args.push_back(flag.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

#endif
