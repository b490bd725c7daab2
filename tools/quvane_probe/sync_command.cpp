// quvane-probe sync: the library's global time servo as seen from outside it.
// Once a second: the source, whether the servo is locked, its rate and slew
// (from the engine's state copy), and the offset of the reference from global
// time, measured by the probe's own reads of the reference, each bracketed
// between two global reads (the narrowest of a few). --duration ends the run
// with the tracking error's p50, p99 and maximum over the samples taken
// while locked.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "clock/global_time_source.h"
#include "clock/servo_status_words.h"
#include "commands.h"
#include "console.h"
#include "host_sleep.h"
#include "platform/reference_clock.h"

namespace {

constexpr int64_t kSampleNs = 10000000;  // tracking error samples, 100 a second
constexpr int64_t kSecondNs = 1000000000;
constexpr int64_t kLockWaitNs = 10 * kSecondNs;

bool ServoState(TimingEngine& engine, quvane::ServoStatus* status) {
  uint32_t words[quvane::kServoStatusWords] = {};
  engine.CopyState(words, 0);
  return quvane::DecodeServoStatus(words, status);
}

uint64_t Percentile(const std::vector<uint64_t>& sorted, double p) {
  return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()))];
}

}  // namespace

int RunSync(ProbeContext& c) {
  const ProbeOptions& o = c.options;
  quvane::ServoStatus status;
  if (!ServoState(c.engine, &status)) {
    std::fprintf(stderr, "quvane-probe: the library steers no global time (its start-up line says why)\n");
    return kExitFailure;
  }
  quvane::platform::ReferenceOpen why;
  quvane::platform::ReferenceClock reference = quvane::platform::OpenReferenceClock(o.syncSource.c_str(), &why);
  if (!reference) {
    std::fprintf(stderr, "quvane-probe: cannot read %s itself\n", o.syncSource.c_str());
    return kExitFailure;
  }
  InstallStopHandler();
  TimingEngine& engine = c.engine;
  auto globalNow = [&engine] {
    Time64 t;
    return engine.ReadGlobalTimeC(&t);
  };
  auto readReference = [reference](int64_t* ns) { return quvane::platform::ReadReferenceClock(reference, ns); };
  const int64_t start = HostMonotonicNs();
  const int64_t end = o.durationSeconds ? start + int64_t{o.durationSeconds} * kSecondNs : INT64_MAX;
  std::vector<uint64_t> errors;
  bool everLocked = false;
  int64_t nextLine = start + kSecondNs;
  for (int64_t next = start; !StopRequested() && next < end; next += kSampleNs) {
    HostSleepUntil(next);
    quvane::ReferenceSample sample{};
    if (!quvane::TakeReferenceSample(globalNow, readReference, &sample)) continue;
    const int64_t offset = sample.referenceNs - static_cast<int64_t>(sample.localNs);
    ServoState(c.engine, &status);
    everLocked = everLocked || status.locked;
    if (everLocked) errors.push_back(static_cast<uint64_t>(std::llabs(offset)));
    if (!everLocked && next - start > kLockWaitNs) {
      std::fprintf(stderr, "quvane-probe: the servo did not lock within %" PRId64 " s\n", kLockWaitNs / kSecondNs);
      quvane::platform::CloseReferenceClock(reference);
      return kExitFailure;
    }
    if (next < nextLine) continue;
    nextLine += kSecondNs;
    if (o.syncJson) {
      std::printf("{\"source\": \"%s\", \"locked\": %s, \"offset_ns\": %" PRId64 ", \"bracket_ns\": %" PRIu64
                  ", \"rate_ppm\": %.3f, \"slew_ppm\": %.3f, \"steps\": %u}\n",
                  o.syncSource.c_str(), status.locked ? "true" : "false", offset, sample.widthNs, status.ratePpm,
                  status.slewPpm, status.steps);
    } else {
      std::printf("source %s  %s  offset %+" PRId64 " ns (bracket %" PRIu64 " ns)  rate %+.3f ppm  slew %+.3f ppm\n",
                  o.syncSource.c_str(), status.locked ? "locked  " : "unlocked", offset, sample.widthNs,
                  status.ratePpm, status.slewPpm);
    }
    std::fflush(stdout);
  }
  quvane::platform::CloseReferenceClock(reference);
  if (o.durationSeconds) {
    std::sort(errors.begin(), errors.end());
    const uint64_t p50 = Percentile(errors, 0.5), p99 = Percentile(errors, 0.99);
    const uint64_t max = errors.empty() ? 0 : errors.back();
    if (o.syncJson) {
      std::printf("{\"samples\": %zu, \"tracking_error_ns\": {\"p50\": %" PRIu64 ", \"p99\": %" PRIu64
                  ", \"max\": %" PRIu64 "}}\n",
                  errors.size(), p50, p99, max);
    } else {
      std::printf("tracking error |global - %s| over %zu samples: p50 %" PRIu64 " ns  p99 %" PRIu64
                  " ns  max %" PRIu64 " ns\n",
                  o.syncSource.c_str(), errors.size(), p50, p99, max);
    }
  }
  return 0;
}
