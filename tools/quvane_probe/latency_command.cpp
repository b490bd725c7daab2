// latency: a cyclictest-style run. A loop of quvane waits, then a loop of the
// host's absolute-time sleep, each wait aiming at the next multiple of the
// period in its own clock; the wake-up error is the time read on waking minus
// that boundary. The loops run one after the other, so neither wait starts
// from the other's wake-up phase.
#include <cstdio>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "commands.h"
#include "console.h"
#include "histogram.h"
#include "latency_json.h"
#include "host_comparison.h"
#include "host_sleep.h"
#include "output_file.h"
#include "probe_system.h"
#include "svg_plot.h"

namespace {

constexpr uint64_t kNsPerUs = 1000;
constexpr const char* kOvershootName = "overshoot past the slept ms";

uint64_t LocalNs(TimingEngine& engine) {
  Time64 t;
  engine.ReadLocalTime(&t);
  return Whole(t);
}

uint64_t NextMultiple(uint64_t now, uint64_t period) { return (now / period + 1) * period; }

// What one period gives: the wake-up error against the target and, in sleep
// mode, the overshoot past the whole milliseconds the wait slept.
struct Sample {
  int64_t errorNs;
  int64_t overshootNs;
};

// One wait of the chosen kind towards the next boundary.
struct WaitChoice {
  const char* name;
  const char* call;
  const char* target;  // what the wake-up error is measured against
  Sample (*waitOnce)(QuvaneModule& m, TimingEngine& engine, uint32_t periodUs);
};

// The milliseconds a sleep-mode wait sleeps for toGo (in units, unitsPerMs to
// a millisecond), by its rule: to the nearest millisecond, an exact half
// rounding up or down as the wait's rule says, and at least 1.
uint64_t SleptMs(uint64_t toGo, uint64_t unitsPerMs, bool halfRoundsUp) {
  const uint64_t ms = toGo / unitsPerMs;
  const uint64_t rest = toGo % unitsPerMs;
  const uint64_t rounded = ms + (rest > unitsPerMs / 2 || (halfRoundsUp && rest == unitsPerMs / 2) ? 1 : 0);
  return rounded ? rounded : 1;
}

// The sleep began at about startNs, the time read just before the call; the
// wait's own reading is a little later, so the overshoot is a little high.
Sample Measure(TimingEngine& engine, uint64_t startNs, uint64_t targetNs, uint64_t sleptMs) {
  const uint64_t wakeNs = LocalNs(engine);
  return {static_cast<int64_t>(wakeNs - targetNs), static_cast<int64_t>(wakeNs - startNs - sleptMs * 1000000)};
}

constexpr WaitChoice kWaits[] = {
    {"next-multiple-us", "WaitUntilNextMultipleMicroSeconds", "the next multiple of the period",
     [](QuvaneModule& m, TimingEngine& engine, uint32_t periodUs) {
       const uint64_t startNs = LocalNs(engine);
       const uint64_t nowUs = startNs / kNsPerUs;
       const uint64_t targetUs = NextMultiple(nowUs, periodUs);
       m.waitUntilNextMultipleMicroSeconds(periodUs);
       return Measure(engine, startNs, targetUs * kNsPerUs, SleptMs(targetUs - nowUs, 1000, true));
     }},
    {"next-multiple-clocks", "WaitUntilNextMultipleClocks", "the next multiple of the period",
     [](QuvaneModule& m, TimingEngine& engine, uint32_t periodUs) {
       const uint32_t periodClocks = periodUs * static_cast<uint32_t>(kNsPerUs);
       const uint64_t startNs = LocalNs(engine);
       const uint64_t target = NextMultiple(startNs, periodClocks);
       m.waitUntilNextMultipleClocks(periodClocks);
       return Measure(engine, startNs, target, SleptMs(target - startNs, 1000000, true));
     }},
    {"until-us", "WaitUntilMicroSeconds", "the requested time, the next multiple of the period",
     [](QuvaneModule& m, TimingEngine& engine, uint32_t periodUs) {
       const uint64_t startNs = LocalNs(engine);
       const uint64_t nowUs = startNs / kNsPerUs;
       const uint64_t targetUs = NextMultiple(nowUs, periodUs);
       m.waitUntilMicroSeconds(static_cast<uint32_t>(targetUs));
       return Measure(engine, startNs, targetUs * kNsPerUs, SleptMs(targetUs - nowUs, 1000, true));
     }},
    {"micro-seconds", "WaitMicroSeconds",
     "the requested time: the start plus the wait, which ends at the next multiple of the period",
     [](QuvaneModule& m, TimingEngine& engine, uint32_t periodUs) {
       const uint64_t startNs = LocalNs(engine);
       const uint64_t nowUs = startNs / kNsPerUs;
       const uint64_t targetUs = NextMultiple(nowUs, periodUs);
       m.waitMicroSeconds(static_cast<uint32_t>(targetUs - nowUs));
       return Measure(engine, startNs, targetUs * kNsPerUs, SleptMs(targetUs - nowUs, 1000, false));
     }},
};

const WaitChoice* FindWait(const std::string& name) {
  for (const WaitChoice& w : kWaits) {
    if (name == w.name) return &w;
  }
  return nullptr;
}

// The host's sleep ends at its deadline: its error is its overshoot.
Sample HostWaitOnce(uint32_t periodUs) {
  const int64_t target = static_cast<int64_t>(NextMultiple(static_cast<uint64_t>(HostMonotonicNs()), periodUs * kNsPerUs));
  HostSleepUntil(target);
  const int64_t errorNs = HostMonotonicNs() - target;
  return {errorNs, errorNs};
}

// A progress line on a terminal, redrawn at most four times a second.
class Progress {
 public:
  Progress(bool shown, uint32_t total) : shown_(shown), total_(total) {}
  void Update(uint32_t done) {
    if (!shown_) return;
    const int64_t now = HostMonotonicNs();
    if (now - lastNs_ < 250000000) return;
    lastNs_ = now;
    std::fprintf(stderr, "\r  %u of %u periods (Ctrl-C stops and reports)", done, total_);
    std::fflush(stderr);
  }
  void Finish() {
    if (shown_) std::fprintf(stderr, "\r%60s\r", "");
  }

 private:
  bool shown_;
  uint32_t total_;
  int64_t lastNs_ = 0;
};

// Each step of a loop measures one period; a stop request that arrived during
// the step may have cut its sleep short, so that step's sample is dropped.
template <typename Step>
void RunLoop(LatencySeries& errors, LatencySeries* overshoots, uint32_t periods, Progress& progress, uint32_t& done,
             Step step) {
  for (uint32_t i = 0; i < periods && !StopRequested(); ++i) {
    const Sample sample = step();
    if (StopRequested()) break;
    errors.errorsNs.push_back(sample.errorNs);
    if (overshoots) overshoots->errorsNs.push_back(sample.overshootNs);
    progress.Update(++done);
  }
}

// The cyclictest settings asked for, applied to the calling thread, which
// runs both loops; settings receives what was done.
bool ApplyRealTimeSettings(const ProbeOptions& o, std::string& settings, std::string& error) {
  const auto add = [&](const std::string& what) { settings += (settings.empty() ? "" : ", ") + what; };
  if (o.lockMemory) {
    if (!LockAllMemory(error)) return false;
    add("memory locked");
  }
  if (o.processor != kAnyProcessor) {
    if (!PinToProcessor(o.processor, error)) return false;
    add("on processor " + std::to_string(o.processor));
  }
  if (o.priority) {
    if (!SetRealTimePriority(o.priority, error)) return false;
    add(RealTimePriorityName(o.priority));
  }
  return true;
}

const char* ModeDescription(bool eventMode) {
  return eventMode ? "event (each wait blocks until the event source fires its node)"
                              : "sleep (each wait sleeps the time to go rounded to whole milliseconds, at least "
                                "1 ms: it can wake up to 0.5 ms before its target, or up to 1 ms after it when "
                                "less than 0.5 ms was left, besides the sleep's own overshoot)";
}

// Said when the library started in another mode than --mode asked for.
const char* ModeMismatch(bool eventMode) {
  return eventMode ? "--mode sleep was asked for, but the configuration file turns the library's event source on"
                   : "--mode event was asked for, but the library's event source did not start";
}

// The event target is set for next-multiple waits of kEventTargetPeriodUs in event mode.
bool EventTargetApplies(const WaitChoice& wait, uint32_t periodUs, bool eventMode) {
  return eventMode && periodUs == kEventTargetPeriodUs && std::string_view(wait.name).starts_with("next-multiple");
}

void PrintAgainstHost(FILE* report, const HostComparison& c, bool targetApplies) {
  if (!c.valid) {
    std::fprintf(report, "against %s: no ratios (a series without samples, or the host's p50 or p99 not above 0)\n",
                 HostSleepName());
    return;
  }
  std::fprintf(report, "against %s: p50 %.2fx, p99 %.2fx\n", HostSleepName(), c.p50Ratio, c.p99Ratio);
  if (targetApplies) {
    std::fprintf(report, "event-mode target, p50 and p99 at most %.1fx those of %s: %s\n", kEventTargetRatio,
                 HostSleepName(), c.MeetsEventTarget() ? "met" : "not met");
  }
}

}  // namespace

int RunLatency(ProbeContext& c) {
  const ProbeOptions& o = c.options;
  const WaitChoice* wait = FindWait(o.wait);
  if (!wait) {
    PrintUsageError("unknown wait '" + o.wait + "' (next-multiple-us, next-multiple-clocks, until-us or micro-seconds)");
    return kExitUsage;
  }
  std::string settings, error;
  if (!ApplyRealTimeSettings(o, settings, error)) {
    std::fprintf(stderr, "quvane-probe: %s\n", error.c_str());
    return kExitFailure;
  }
  InstallStopHandler();
  OutputFile svg, json;
  for (auto [file, path] : {std::pair{&svg, &o.svgPath}, std::pair{&json, &o.jsonPath}}) {
    if (!path->empty() && !file->Open(*path)) {
      std::fprintf(stderr, "quvane-probe: %s\n", file->Error().c_str());
      return kExitFailure;
    }
  }
  const bool eventMode = c.engine.IsEventMode();
  std::vector<LatencySeries> series{{std::string(wait->call), {}}, {std::string(HostSleepName()), {}}};
  if (!eventMode) series.push_back({kOvershootName, {}});
  for (LatencySeries& s : series) s.errorsNs.reserve(o.periods);
  std::fprintf(c.report, "%s(%u) beside %s, %u periods of %u us each\n", wait->call, o.periodUs, HostSleepName(),
               o.periods, o.periodUs);
  std::fprintf(c.report, "mode: %s\n", ModeDescription(eventMode));
  if (eventMode != (o.mode == "event")) std::fprintf(c.report, "note: %s\n", ModeMismatch(eventMode));
  if (!settings.empty()) std::fprintf(c.report, "measuring thread: %s\n", settings.c_str());
  std::fprintf(c.report, "wake-up error: the time read on waking minus the target time, %s\n", wait->target);
  if (!eventMode) {
    std::fprintf(c.report,
                 "%s: the time read on waking minus the time read before the wait and the whole milliseconds it "
                 "slept by its rule (%s: its wake-up error)\n",
                 kOvershootName, HostSleepName());
  }
  std::fflush(c.report);

  const double expectedSeconds = 2.0 * o.periods * o.periodUs / 1e6;
  Progress progress(expectedSeconds > 1.0 && IsTerminal(stderr), 2 * o.periods);
  uint32_t done = 0;
  RunLoop(series[0], eventMode ? nullptr : &series[2], o.periods, progress, done,
          [&] { return wait->waitOnce(c.module, c.engine, o.periodUs); });
  RunLoop(series[1], nullptr, o.periods, progress, done, [&] { return HostWaitOnce(o.periodUs); });
  progress.Finish();
  if (StopRequested()) {
    std::fprintf(c.report, "stopped by %s after %u of %u periods\n", StopReason(), done, 2 * o.periods);
  }

  const BinLayout layout = ChooseBins(series, 20);
  PrintLatencyReport(c.report, series, layout);
  const HostComparison againstHost = CompareWithHost(series[0].errorsNs, series[1].errorsNs);
  const bool targetApplies = EventTargetApplies(*wait, o.periodUs, eventMode);
  PrintAgainstHost(c.report, againstHost, targetApplies);
  const std::string title = std::string(wait->call) + "(" + std::to_string(o.periodUs) + ") beside " +
                            HostSleepName() + ", " + std::to_string(o.periods) + " periods of each";
  const LatencyRun run{wait->call, eventMode ? "event" : "sleep", o.mode, o.periodUs, o.periods, StopReason(),
                       againstHost, targetApplies};
  for (auto [file, text, what] :
       {std::tuple{&svg, o.svgPath.empty() ? "" : RenderLatencySvg(series, layout, title), "plot"},
        std::tuple{&json, o.jsonPath.empty() ? "" : RenderLatencyJson(run, series, layout), "figures"}}) {
    if (text.empty()) continue;
    if (!file->Commit(text)) {
      std::fprintf(stderr, "quvane-probe: %s\n", file->Error().c_str());
      return kExitFailure;
    }
    std::fprintf(c.report, "%s written to %s\n", what, file->Name().c_str());
  }
  return 0;
}
