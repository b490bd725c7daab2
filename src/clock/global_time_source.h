// The library's global time servo, switched on by the configuration key
// SystemSettings/TimingEngineGlobalTimeSource (realtime, tai or a /dev/ptpN
// path), with TimingEngineGlobalTimeSlewPpm (default 500) and
// TimingEngineGlobalTimeStepMs (default 1000). A thread of its own samples the
// reference every kServoIntervalNs and steers the engine's global offset
// (clock/global_time_servo.h); local time is never touched.
#ifndef QUVANE_CLOCK_GLOBAL_TIME_SOURCE_H
#define QUVANE_CLOCK_GLOBAL_TIME_SOURCE_H

#include <cstddef>
#include <cstdint>

#include "clock/global_time_servo.h"
#include "platform/reference_clock.h"

namespace quvane {

inline constexpr uint64_t kServoIntervalNs = 100000000;
inline constexpr uint32_t kDefaultSlewPpm = 500;
inline constexpr uint32_t kMaxSlewPpm = 100000;
inline constexpr uint32_t kDefaultStepMs = 1000;
// Reference reads per sample; the narrowest bracket is kept.
inline constexpr int kBracketsPerSample = 5;

struct GlobalTimeConfig {
  char source[264] = {};  // "" when the key is absent or empty
  ServoSettings settings;
  bool slewValid = true;
  uint32_t slewPpm = kDefaultSlewPpm;
};
GlobalTimeConfig ReadGlobalTimeConfig(const char* path);

// Starts the servo when the configuration file at path names a source. A
// configuration that cannot be used leaves the servo off and prints one line
// that says why; that line is also written to line (size bytes), "" when
// nothing was printed. True when the servo runs.
bool StartConfiguredGlobalTimeServo(const char* path, char* line, std::size_t size);
// The module's start-up: the module's configuration file, lines on stdout.
void StartConfiguredGlobalTimeServo();
// Tells the thread to end and waits for it (platform::JoinThread); false when
// it was left running (it may still read the timing engine). With
// processTerminating the thread is abandoned without waiting (false when one ran).
bool StopGlobalTimeServo(bool processTerminating);
bool GlobalTimeServoRunning();

// A bracketed sample: the narrowest of kBracketsPerSample reads of read
// between two reads of localNow; false when read failed on every try.
template <typename LocalNow, typename ReadReference>
bool TakeReferenceSample(LocalNow localNow, ReadReference read, ReferenceSample* sample) {
  bool any = false;
  for (int i = 0; i < kBracketsPerSample; ++i) {
    const uint64_t before = localNow();
    int64_t reference;
    const bool ok = read(&reference);
    const uint64_t after = localNow();
    if (!ok || (any && after - before >= sample->widthNs)) continue;
    *sample = ReferenceSample{before + (after - before) / 2, reference, after - before};
    any = true;
  }
  return any;
}

}  // namespace quvane

#endif
