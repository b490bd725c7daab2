// info: what the loaded library runs on and how it is configured, each line
// saying what its figure is.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "clock/clock_factors.h"
#include "commands.h"
#include "platform/platform.h"

namespace {

// Whether the configuration file was read: "read", "missing", or why it was not.
std::string ConfigurationFileState(const std::string& path) {
  std::error_code error;
  // The overload with an error code reports a failure here instead of throwing.
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // Looked at before error, which a missing file may set as well; the other order could call a
  // missing file unreadable.
  if (status.type() == std::filesystem::file_type::not_found) return "missing, so every key has its default";
  if (error) return "unreadable (" + error.message() + "), so every key has its default";
  if (status.type() != std::filesystem::file_type::regular) {
    return "unreadable (not a regular file), so every key has its default";
  }
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // When the size cannot be had, file_size returns the largest value of its type, so the error
  // test keeps that from counting as too large.
  if (!error && size > quvane::platform::kProfileFileSizeLimit) {
    return "not read (larger than " + std::to_string(quvane::platform::kProfileFileSizeLimit >> 20) +
           " MiB), so every key has its default";
  }
  // Knowing a file's type and size does not show that this process may read it, so it is opened as
  // a test.
  if (!std::ifstream(path, std::ios::binary)) return "unreadable (cannot be opened), so every key has its default";
  return "read";
}

// The log size the log engine uses: its own Resize to the configured size, as
// at its start-up (logging is off here, so nothing is lost), beside the
// configured value when the two differ.
void PrintLogSize(LogEngine& log) {
  const bool keyMissing = !LogSizeConfigured();
  const uint32_t configured = ConfiguredLogSize();
  // This acts on the live engine and is not just a query. A result of 0 is taken to mean that the
  // rings are on their built-in entries.
  const uint32_t reached = log.Resize(quvane::kConfiguredLogSize);
  const uint32_t used = reached == 0 ? quvane::kInlineCapacity : reached;
  std::printf("log size:                %u entries per ring", used);
  // The missing key is tested first, because configured then holds the default and could equal
  // used, which would credit the setting.
  if (keyMissing) {
    std::printf(" (the default: SystemSettings/TimingEngineLogSize is not set)\n");
  } else if (used == configured) {
    std::printf(" (SystemSettings/TimingEngineLogSize)\n");
  } else if (configured == 0) {
    std::printf(" (configured 0: every ring keeps its %u built-in entries)\n", quvane::kInlineCapacity);
  } else {
    std::printf(" (configured %u, which could not be had: every ring keeps its %u built-in entries)\n", configured,
                quvane::kInlineCapacity);
  }
}

// Works the factors out again from the frequency given, rather than reading those the engine
// holds.
void PrintFactors(double frequencyMHz) {
  const std::optional<quvane::ClockFactors> factors = quvane::ComputeClockFactors(frequencyMHz);
  if (!factors) {
    std::printf("conversion factors:      none valid for %.6f MHz\n", frequencyMHz);
    return;
  }
  // The divisor is 2^64, so the 64-bit fraction becomes a value from 0 up to 1: hi 0x80000000 with
  // lo 0 gives 0.5, and with nsPerCountInt 2 the line below prints 2.5.
  const double fraction = static_cast<double>(Whole(factors->nsPerCountFrac)) / 18446744073709551616.0;
  std::printf("conversion factors:      nsPerCountInt 0x%08X, nsPerCountFrac 0x%08X:%08X (hi:lo), "
              "ns per count = int + frac / 2^64\n",
              factors->nsPerCountInt, factors->nsPerCountFrac.hi, factors->nsPerCountFrac.lo);
  std::printf("ns per count:            %.15f\n", factors->nsPerCountInt + fraction);
}

}  // namespace

// The file is consulted on each call. The POSIX EventModeRequest copies this value into its
// private file, so a change in how it is read also changes what the library is given there.
uint32_t ConfiguredLogSize(int32_t fallback) {
  return quvane::platform::GetPrivateProfileInt("SystemSettings", "TimingEngineLogSize", fallback,
                                                quvane::platform::ConfigurationFilePath());
}

// Two different defaults give two different results only when the key is absent.
bool LogSizeConfigured() {
  // With 4096 in the file both calls return 4096, so the key is set; without it they return two
  // neighbouring defaults, which differ.
  return ConfiguredLogSize(quvane::kDefaultLogSize) == ConfiguredLogSize(quvane::kDefaultLogSize + 1);
}

// Gathers its figures from the engine, the module's exported functions and the platform layer, and
// prints them to standard output rather than to the context's report stream. It takes the log
// engine through a resize and waits about 2 ms, so it does more than read state.
int RunInfo(ProbeContext& c) {
  TimingEngine& engine = c.engine;
  Time64 units, frequency;
  engine.GetTimeUnitsPerSecond(&units);
  engine.GetCounterFrequency(&frequency);
  const std::string configuration = quvane::platform::ConfigurationFilePath();
  std::printf("library:                 %s\n", c.module.library.LoadedPath().c_str());
  std::printf("counter source:          %s\n", quvane::platform::CounterSourceName());
  std::printf("counter frequency:       %llu Hz as calibrated at start-up (rate in use: %.3f Hz)\n",
              static_cast<unsigned long long>(Whole(frequency)), engine.GetCounterFrequencyHz());
  // The calibrated frequency is in Hz and PrintFactors takes MHz, hence the division by 1e6.
  PrintFactors(static_cast<double>(Whole(frequency)) / 1e6);
  std::printf("time units per second:   %llu (one clock is one nanosecond)\n",
              static_cast<unsigned long long>(Whole(units)));
  std::printf("processors:              %d (GetTotalNumCPUs__ZANDOVIR_pelwick)\n", c.module.getTotalNumCpus());
  std::printf("wait mode:               %s\n",
              engine.IsEventMode() ? "event (waits block until the event source fires them)"
                                   : "sleep (waits sleep whole milliseconds)");
  std::printf("configuration file:      %s: %s\n", configuration.c_str(), ConfigurationFileState(configuration).c_str());
  PrintLogSize(c.log);
  std::printf("module cpu speed:        %u MHz, %u ticks per ms: fixed values the module reports by design "
              "(one clock per ns), not this processor's speed\n",
              c.module.getCpuSpeed(), c.module.getCpuTicksPerMs());
  std::printf("module status word:      %u (GetStatus; the module never changes it)\n", c.module.getStatus());
  std::printf("rtc seconds word:        %u (GetRTCSeconds; the module never changes it)\n", c.module.getRtcSeconds());
  // Three rounds let the reader see the clocks advance. The reads within a round follow one
  // another, so their values belong to slightly different moments.
  for (int i = 0; i < 3; ++i) {
    Time64 local, global, raw;
    engine.ReadRawCount(&raw);
    engine.ReadLocalTime(&local);
    engine.ReadGlobalTime(&global);
    std::printf("read %d:                  raw counter %llu, local time %llu ns, global time %llu ns\n", i,
                static_cast<unsigned long long>(Whole(raw)), static_cast<unsigned long long>(Whole(local)),
                static_cast<unsigned long long>(Whole(global)));
  }
  // A wait of 0 serves as a reading of the microsecond clock that the wait returns.
  const uint32_t before = c.module.waitMicroSeconds(0);
  const uint32_t after = c.module.waitMicroSeconds(2000);
  // Unsigned subtraction stays right when the 32-bit clock wraps between the two readings: from
  // 4294967000 to 1704 is still 2000.
  std::printf("WaitMicroSeconds(2000):  %u us passed by the wait's own microsecond clock\n", after - before);
  return 0;
}
