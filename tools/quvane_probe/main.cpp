// quvane-probe: loads quvane as a runtime module does and reports what it finds.
#include <cstdio>
#include <cstring>
#include <string>

#include "quvane_module.h"

#ifndef QUVANE_DEFAULT_LIBRARY
#error "QUVANE_DEFAULT_LIBRARY names the library to load by default"
#endif

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

uint64_t Whole(const Time64& t) { return (static_cast<uint64_t>(t.hi) << 32) | t.lo; }

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: quvane-probe [--library PATH] info\n"
               "  info    the clock facts of the loaded library\n");
}

int Info(QuvaneModule& m, const std::string& path) {
  TimingEngine* engine = m.getEngine();
  LogEngine* log = m.getLogEngine();
  std::printf("library:             %s\n", path.c_str());
  if (!engine || !log) {
    std::fprintf(stderr, "quvane-probe: the library loaded but its start-up failed (no engines)\n");
    return kExitFailure;
  }
  Time64 units, frequency;
  engine->GetTimeUnitsPerSecond(&units);
  engine->GetCounterFrequency(&frequency);
  const double rateHz = engine->GetCounterFrequencyHz();
  std::printf("processors:          %d\n", m.getTotalNumCpus());
  std::printf("cpu speed:           %u MHz, %u ticks per ms\n", m.getCpuSpeed(), m.getCpuTicksPerMs());
  std::printf("mode:                %s\n", engine->IsEventMode() ? "event" : "sleep");
  std::printf("time units per sec:  %llu\n", static_cast<unsigned long long>(Whole(units)));
  std::printf("counter frequency:   %llu Hz (current rate %.3f Hz)\n",
              static_cast<unsigned long long>(Whole(frequency)), rateHz);
  std::printf("ns per count:        %.12f\n", 1e9 / rateHz);
  std::printf("status, rtc seconds: %u, %u\n", m.getStatus(), m.getRtcSeconds());
  for (int i = 0; i < 3; ++i) {
    Time64 local, global, raw;
    engine->ReadRawCount(&raw);
    engine->ReadLocalTime(&local);
    engine->ReadGlobalTime(&global);
    std::printf("read %d:              raw %llu, local %llu ns, global %llu ns\n", i,
                static_cast<unsigned long long>(Whole(raw)), static_cast<unsigned long long>(Whole(local)),
                static_cast<unsigned long long>(Whole(global)));
  }
  const uint32_t before = m.waitMicroSeconds(0);
  const uint32_t after = m.waitMicroSeconds(2000);
  std::printf("WaitMicroSeconds:    2000 us requested, %u us passed\n", after - before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string library = QUVANE_DEFAULT_LIBRARY;
  std::string command;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
      library = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage(stdout);
      return 0;
    } else if (command.empty() && argv[i][0] != '-') {
      command = argv[i];
    } else {
      std::fprintf(stderr, "quvane-probe: unknown option '%s'\n", argv[i]);
      PrintUsage(stderr);
      return kExitUsage;
    }
  }
  if (command.empty()) command = "info";
  if (command != "info") {
    std::fprintf(stderr, "quvane-probe: unknown command '%s'\n", command.c_str());
    PrintUsage(stderr);
    return kExitUsage;
  }
  QuvaneModule m;
  if (!m.Load(library)) {
    std::fprintf(stderr, "quvane-probe: %s\n", m.error.c_str());
    return kExitFailure;
  }
  return Info(m, library);
}
