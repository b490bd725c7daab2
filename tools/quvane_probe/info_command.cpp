// info: what the loaded library runs on and how it is configured.
#include <cstdio>

#include "clock/clock_factors.h"
#include "commands.h"
#include "platform/platform.h"

namespace {

// The log size the library's log engine read at start-up: the same file, key and default.
uint32_t ConfiguredLogSize(const std::string& path) {
  return quvane::platform::GetPrivateProfileInt("SystemSettings", "TimingEngineLogSize", 5000, path.c_str());
}

void PrintFactors(double frequencyMHz) {
  const std::optional<quvane::ClockFactors> factors = quvane::ComputeClockFactors(frequencyMHz);
  if (!factors) {
    std::printf("factors:             none valid for %.6f MHz\n", frequencyMHz);
    return;
  }
  const double fraction = static_cast<double>(Whole(factors->nsPerCountFrac)) / 18446744073709551616.0;
  std::printf("factors:             nsPerCountInt 0x%08X, nsPerCountFrac 0x%08X:%08X (hi:lo)\n",
              factors->nsPerCountInt, factors->nsPerCountFrac.hi, factors->nsPerCountFrac.lo);
  std::printf("ns per count:        %.15f\n", factors->nsPerCountInt + fraction);
}

}  // namespace

int RunInfo(ProbeContext& c) {
  TimingEngine& engine = c.engine;
  Time64 units, frequency;
  engine.GetTimeUnitsPerSecond(&units);
  engine.GetCounterFrequency(&frequency);
  const std::string configuration = quvane::platform::ConfigurationFilePath();
  std::printf("counter source:      %s\n", quvane::platform::CounterSourceName());
  std::printf("counter frequency:   %llu Hz (current rate %.3f Hz)\n",
              static_cast<unsigned long long>(Whole(frequency)), engine.GetCounterFrequencyHz());
  PrintFactors(static_cast<double>(Whole(frequency)) / 1e6);
  std::printf("time units per sec:  %llu\n", static_cast<unsigned long long>(Whole(units)));
  std::printf("processors:          %d\n", c.module.getTotalNumCpus());
  std::printf("log size:            %u entries per ring (SystemSettings/TimingEngineLogSize in %s)\n",
              ConfiguredLogSize(configuration), configuration.c_str());
  std::printf("mode:                %s\n", engine.IsEventMode() ? "event" : "sleep");
  std::printf("library:             %s\n", c.module.library.LoadedPath().c_str());
  std::printf("cpu speed:           %u MHz, %u ticks per ms\n", c.module.getCpuSpeed(), c.module.getCpuTicksPerMs());
  std::printf("status, rtc seconds: %u, %u\n", c.module.getStatus(), c.module.getRtcSeconds());
  for (int i = 0; i < 3; ++i) {
    Time64 local, global, raw;
    engine.ReadRawCount(&raw);
    engine.ReadLocalTime(&local);
    engine.ReadGlobalTime(&global);
    std::printf("read %d:              raw %llu, local %llu ns, global %llu ns\n", i,
                static_cast<unsigned long long>(Whole(raw)), static_cast<unsigned long long>(Whole(local)),
                static_cast<unsigned long long>(Whole(global)));
  }
  const uint32_t before = c.module.waitMicroSeconds(0);
  const uint32_t after = c.module.waitMicroSeconds(2000);
  std::printf("WaitMicroSeconds:    2000 us requested, %u us passed\n", after - before);
  return 0;
}
