// latency: a cyclictest-style run. Each measuring thread makes a quvane wait
// and the host's absolute-time sleep take turns, each aiming at the next
// multiple of the period of the quvane clock; the wake-up error is the time
// read on waking minus that boundary. Each wait so starts just after the
// other's boundary, as the wait of a periodic loop does.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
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
#include "run_record.h"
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

// The host's sleep to the next boundary of the quvane clock's period grid,
// so that both waits aim at the same boundaries: the time to go to it in
// the quvane clock, added to the host's clock read right after. The sleep
// ends at its deadline, so its error is its overshoot.
Sample HostWaitOnce(TimingEngine& engine, uint32_t periodUs) {
  const uint64_t localNs = LocalNs(engine);
  const int64_t target = HostMonotonicNs() + static_cast<int64_t>(NextMultiple(localNs, periodUs * kNsPerUs) - localNs);
  HostSleepUntil(target);
  const int64_t errorNs = HostMonotonicNs() - target;
  return {errorNs, errorNs};
}

// The last and the largest wake-up error of one wait, for the live line.
struct LiveError {
  std::atomic<int64_t> lastNs{0}, maxNs{INT64_MIN};

  // Only the measuring thread writes, so a load and a store keep the maximum.
  void Add(int64_t ns) {
    lastNs.store(ns, std::memory_order_relaxed);
    if (ns > maxNs.load(std::memory_order_relaxed)) maxNs.store(ns, std::memory_order_relaxed);
  }
};

// What a measuring thread shows the live line while it runs.
struct LiveFigures {
  std::atomic<uint32_t> periods{0};
  LiveError wait, host;
};

// A measuring thread's series (the quvane wait, the host's sleep and, in
// sleep mode, the wait's overshoot), read only after it is joined, and its live figures.
struct MeasuringThread {
  std::vector<LatencySeries> series;
  LiveFigures live;
  std::string failure;  // why its real-time settings could not be made
};

// The quvane wait and the host's sleep take turns, each to the next
// boundary, so a run stopped at any point has figures of both. A
// stop request that arrived during a wait may have cut its sleep short, so
// that wait's sample is dropped.
void MeasureThread(ProbeContext& c, const WaitChoice& wait, MeasuringThread& t) {
  const uint32_t periodUs = c.options.periodUs;
  for (uint32_t i = 0; i < c.options.periods && !StopRequested(); ++i) {
    const Sample mine = wait.waitOnce(c.module, c.engine, periodUs);
    if (StopRequested()) break;
    t.series[0].errorsNs.push_back(mine.errorNs);
    if (t.series.size() > 2) t.series[2].errorsNs.push_back(mine.overshootNs);
    t.live.wait.Add(mine.errorNs);
    const Sample host = HostWaitOnce(c.engine, periodUs);
    if (StopRequested()) break;
    t.series[1].errorsNs.push_back(host.errorNs);
    t.live.host.Add(host.errorNs);
    t.live.periods.store(i + 1, std::memory_order_relaxed);
  }
}

// The pinning and priority asked for, made by each measuring thread for itself.
bool ApplyThreadSettings(const ProbeOptions& o, std::string& error) {
  if (o.processor != kAnyProcessor && !PinToProcessor(o.processor, error)) return false;
  return !o.priority || SetRealTimePriority(o.priority, error);
}

std::string SettingsDescription(const ProbeOptions& o) {
  std::string settings;
  const auto add = [&](const std::string& what) { settings += (settings.empty() ? "" : ", ") + what; };
  if (o.lockMemory) add("memory locked");
  if (o.processor != kAnyProcessor) add("on processor " + std::to_string(o.processor));
  if (o.priority) add(RealTimePriorityName(o.priority));
  return settings;
}

// "T2 ": what the series of measuring thread 2 are named by.
std::string ThreadLabel(size_t thread) {
  std::string label(1, 'T');
  label += std::to_string(thread);
  return label += ' ';
}

// One line per thread, as cyclictest's: periods done, the last and the
// largest wake-up error of each wait. On a terminal that takes escapes the
// lines are redrawn in place; elsewhere (a log file) each second adds them anew.
class LiveLine {
 public:
  LiveLine(bool shown, const char* waitName, uint32_t periods)
      : shown_(shown), terminal_(shown && TerminalTakesEscapes(stderr)), waitName_(waitName), periods_(periods) {}
  void Show(const std::vector<MeasuringThread>& threads) {
    if (!shown_) return;
    if (terminal_ && drawn_) std::fprintf(stderr, "\033[%zuA", threads.size());
    for (size_t i = 0; i < threads.size(); ++i) {
      const LiveFigures& f = threads[i].live;
      std::fprintf(stderr, "T%zu: %u of %u periods; %s %s us, %s %s us%s\n", i,
                   f.periods.load(std::memory_order_relaxed), periods_, waitName_, Figures(f.wait).c_str(),
                   HostSleepName(), Figures(f.host).c_str(), terminal_ ? "\033[K" : "");
    }
    std::fflush(stderr);
    drawn_ = true;
  }

 private:
  // "now 12.3 max 45.6", or "now - max -" before the first sample.
  static std::string Figures(const LiveError& e) {
    const int64_t max = e.maxNs.load(std::memory_order_relaxed);
    if (max == INT64_MIN) return "now - max -";
    char text[64];
    const int64_t last = e.lastNs.load(std::memory_order_relaxed);
    std::snprintf(text, sizeof text, "now %.1f max %.1f", static_cast<double>(last) / 1000.0,
                  static_cast<double>(max) / 1000.0);
    return text;
  }
  bool shown_, terminal_;
  const char* waitName_;
  uint32_t periods_;
  bool drawn_ = false;
};

// Starts the measuring threads; once each has made its settings they
// measure, while this thread shows the live line each second until all are
// done. A thread that cannot be started or cannot make its settings stops
// the others before they measure; the reason is returned.
std::string RunThreads(ProbeContext& c, const WaitChoice& wait, std::vector<MeasuringThread>& threads) {
  std::atomic<uint32_t> ready{0}, finished{0};
  std::atomic<bool> go{false}, abandon{false};
  std::vector<std::thread> started;
  std::string failure;
  for (size_t i = 0; i < threads.size() && failure.empty(); ++i) {
    try {
      started.emplace_back([&, i] {
        MeasuringThread& t = threads[i];
        if (!ApplyThreadSettings(c.options, t.failure)) abandon.store(true, std::memory_order_relaxed);
        ready.fetch_add(1, std::memory_order_acq_rel);
        while (!go.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!abandon.load(std::memory_order_relaxed)) MeasureThread(c, wait, t);
        finished.fetch_add(1, std::memory_order_acq_rel);
      });
    } catch (const std::system_error& e) {
      failure = "cannot start measuring thread " + std::to_string(i + 1) + " of " + std::to_string(threads.size()) +
                ": " + e.code().message();
      abandon.store(true, std::memory_order_relaxed);
    }
  }
  while (ready.load(std::memory_order_acquire) < started.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  go.store(true, std::memory_order_release);
  LiveLine live(!c.options.quiet && !abandon.load(std::memory_order_relaxed), wait.call, c.options.periods);
  for (int64_t next = HostMonotonicNs() + 1000000000; finished.load(std::memory_order_acquire) < started.size();) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (HostMonotonicNs() < next) continue;
    live.Show(threads);
    next += 1000000000;
  }
  for (std::thread& t : started) t.join();
  for (const MeasuringThread& t : threads) {
    if (failure.empty() && !t.failure.empty()) failure = t.failure;
  }
  return failure;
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
  std::string error;
  if (o.lockMemory && !LockAllMemory(error)) {
    std::fprintf(stderr, "quvane-probe: %s\n", error.c_str());
    return kExitFailure;
  }
  InstallStopHandler();
  OutputFile svg, json, histfile;
  const std::pair<OutputFile*, const std::string*> outputs[] = {
      {&svg, &o.svgPath}, {&json, &o.jsonPath}, {&histfile, &o.histfilePath}};
  for (auto [file, path] : outputs) {
    if (!path->empty() && !file->Open(*path)) {
      std::fprintf(stderr, "quvane-probe: %s\n", file->Error().c_str());
      return kExitFailure;
    }
  }
  RunRecord record = StartRunRecord(c);
  const bool eventMode = c.engine.IsEventMode();
  std::vector<std::string> names{wait->call, HostSleepName()};
  if (!eventMode) names.push_back(kOvershootName);
  std::vector<MeasuringThread> threads(o.measuringThreads);
  for (MeasuringThread& t : threads) {
    for (const std::string& name : names) t.series.push_back({name, {}});
    for (LatencySeries& s : t.series) s.errorsNs.reserve(o.periods);
  }
  std::fprintf(c.report, "%s(%u) beside %s, %u periods of %u us each", wait->call, o.periodUs, HostSleepName(),
               o.periods, o.periodUs);
  if (o.measuringThreads > 1) std::fprintf(c.report, " on each of %u threads", o.measuringThreads);
  std::fprintf(c.report, ", taking turns\nmode: %s\n", ModeDescription(eventMode));
  if (eventMode != (o.mode == "event")) std::fprintf(c.report, "note: %s\n", ModeMismatch(eventMode));
  const std::string settings = SettingsDescription(o);
  if (!settings.empty()) std::fprintf(c.report, "measuring threads: %s\n", settings.c_str());
  std::fprintf(c.report, "wake-up error: the time read on waking minus the target time, %s\n", wait->target);
  if (!eventMode) {
    std::fprintf(c.report,
                 "%s: the time read on waking minus the time read before the wait and the whole milliseconds it "
                 "slept by its rule (%s: its wake-up error)\n",
                 kOvershootName, HostSleepName());
  }
  std::fflush(c.report);

  const std::string failure = RunThreads(c, *wait, threads);
  if (!failure.empty()) {
    std::fprintf(stderr, "quvane-probe: %s\n", failure.c_str());
    return kExitFailure;
  }
  record.endTime = UtcTimeNow();
  // Every thread's samples together, then each thread's own, named by thread when there are several.
  std::vector<LatencySeries> all;
  for (const std::string& name : names) all.push_back({name, {}});
  std::vector<std::vector<LatencySeries>> perThread;
  std::vector<LatencySeries> summaryRows, columns;
  uint32_t done = 0;
  for (size_t i = 0; i < threads.size(); ++i) {
    done += static_cast<uint32_t>(threads[i].series[0].errorsNs.size() + threads[i].series[1].errorsNs.size());
    for (size_t s = 0; s < names.size(); ++s) {
      const std::vector<int64_t>& samples = threads[i].series[s].errorsNs;
      all[s].errorsNs.insert(all[s].errorsNs.end(), samples.begin(), samples.end());
      if (threads.size() > 1) threads[i].series[s].name = ThreadLabel(i) + names[s];
    }
    perThread.push_back(std::move(threads[i].series));
  }
  if (StopRequested()) {
    std::fprintf(c.report, "stopped by %s after %u of %u waits\n", StopReason(), done,
                 2 * o.periods * o.measuringThreads);
  }
  for (const std::vector<LatencySeries>& t : perThread) {
    if (perThread.size() > 1) summaryRows.insert(summaryRows.end(), t.begin(), t.end());
    columns.insert(columns.end(), t.begin(), t.end());
  }
  if (perThread.size() > 1) {
    for (const LatencySeries& s : all) summaryRows.push_back({"all " + s.name, s.errorsNs});
  } else {
    summaryRows = all;
  }
  const BinLayout layout = ChooseBins(all, 20, int64_t{o.histogramUs} * static_cast<int64_t>(kNsPerUs));
  PrintLatencyReport(c.report, summaryRows, all, layout);
  const HostComparison againstHost = CompareWithHost(all[0].errorsNs, all[1].errorsNs);
  const bool targetApplies = EventTargetApplies(*wait, o.periodUs, eventMode);
  PrintAgainstHost(c.report, againstHost, targetApplies);
  std::string title = std::string(wait->call) + "(" + std::to_string(o.periodUs) + ") beside " + HostSleepName() +
                      ", " + std::to_string(o.periods) + " periods of each";
  if (o.measuringThreads > 1) title += " on each of " + std::to_string(o.measuringThreads) + " threads";
  const LatencyRun run{wait->call, eventMode ? "event" : "sleep", o.mode, o.periodUs, o.periods, StopReason(),
                       againstHost, targetApplies};
  for (auto [file, text, what] :
       {std::tuple{&svg, o.svgPath.empty() ? "" : RenderLatencySvg(all, layout, title), "plot"},
        std::tuple{&json, o.jsonPath.empty() ? "" : RenderLatencyJson(record, run, all, perThread, layout), "figures"},
        std::tuple{&histfile, o.histfilePath.empty() ? "" : RenderHistogramColumns(columns, layout), "histogram"}}) {
    if (text.empty()) continue;
    if (!file->Commit(text)) {
      std::fprintf(stderr, "quvane-probe: %s\n", file->Error().c_str());
      return kExitFailure;
    }
    std::fprintf(c.report, "%s written to %s\n", what, file->Name().c_str());
  }
  return 0;
}
