// quvane-probe's log exports of 10,000,000 entries, the thread pinned to one
// processor: Perfetto's protobuf trace against the Chrome trace JSON of the
// same entries (the rival: JSON viewers fail near 256 MB) and the text form.
// The output goes to a stream that only counts its bytes. Entries: 8 threads,
// 32 codes, times 1 to 256 ns apart, random 32-bit data (a varint's worst).
// Target: the Perfetto export in at most 2 s and at most 24 bytes per entry.
#define _GNU_SOURCE 1  // fopencookie
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "benchmark_defaults.h"
#include "log_export.h"
#include "pinned_for_run.h"

namespace {

constexpr size_t kEntries = 10000000;
constexpr double kTargetSeconds = 2.0;
constexpr double kTargetBytesPerEntry = 24.0;

struct Log {
  std::vector<ExportEntry> entries;
  std::vector<ExportTrack> tracks;
};

const Log& Entries() {
  static const Log log = [] {
    Log made;
    for (uint32_t t = 0; t < 8; ++t) made.tracks.push_back({1000 + t, "worker " + std::to_string(t + 1)});
    uint64_t state = 0x9E3779B97F4A7C15ull, timeNs = 1000000000000ull;
    const auto next = [&state] {  // xorshift64
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    };
    made.entries.reserve(kEntries);
    for (size_t i = 0; i < kEntries; ++i) {
      const uint64_t r = next();
      timeNs += 1 + (r & 0xFF);
      made.entries.push_back({timeNs, static_cast<uint32_t>(r >> 8 & 0x1F) << 16 | 1, static_cast<uint32_t>(r >> 32),
                              static_cast<uint32_t>(r >> 13 & 7)});
    }
    return made;
  }();
  return log;
}

// A stream that counts what is written to it.
std::FILE* CountingStream(uint64_t* bytes) {
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char*, size_t size) -> ssize_t {
    *static_cast<uint64_t*>(cookie) += size;
    return static_cast<ssize_t>(size);
  };
  return fopencookie(bytes, "w", io);
}

struct Figures {
  double seconds = 0;  // the fastest run
  uint64_t bytes = 0;
};
std::map<ExportFormat, Figures>& Results() {
  static std::map<ExportFormat, Figures> results;
  return results;
}

void BM_Export(benchmark::State& state, ExportFormat format) {
  PinnedForRun pinned(state);
  const Log& log = Entries();
  const CodeNames names;
  Figures& figures = Results()[format];
  for (auto _ : state) {
    uint64_t bytes = 0;
    std::FILE* out = CountingStream(&bytes);
    const auto start = std::chrono::steady_clock::now();
    const bool written = WriteExport(format, log.entries, log.tracks, {"benchmark"}, 4242, names, out);
    std::fclose(out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!written) state.SkipWithError("export failed");
    figures.seconds = figures.seconds == 0 ? seconds : std::min(figures.seconds, seconds);
    figures.bytes = bytes;
  }
  state.counters["bytes_per_entry"] = static_cast<double>(figures.bytes) / kEntries;
  state.counters["ns_per_entry"] = figures.seconds * 1e9 / kEntries;
}

BENCHMARK_CAPTURE(BM_Export, perfetto, ExportFormat::kPerfetto)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Export, chrome, ExportFormat::kChrome)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Export, text, ExportFormat::kText)->Unit(benchmark::kMillisecond)->Iterations(1);

void PrintSummary() {
  const char* const kNames[] = {"text", "chrome", "perfetto"};
  const Figures perfetto = Results()[ExportFormat::kPerfetto];
  std::printf("\n%zu entries on one processor     time      bytes  bytes/entry  size vs perfetto\n", kEntries);
  for (const auto& [format, f] : Results()) {
    std::printf("  %-28s %6.3f s %10.1f MB %8.1f %12.1fx\n", kNames[static_cast<int>(format)], f.seconds,
                f.bytes / 1e6, static_cast<double>(f.bytes) / kEntries,
                perfetto.bytes ? static_cast<double>(f.bytes) / perfetto.bytes : 0.0);
  }
  const double perEntry = static_cast<double>(perfetto.bytes) / kEntries;
  std::printf("target: perfetto export at most %.0f s and %.0f bytes per entry: %s (%.3f s, %.1f bytes)\n",
              kTargetSeconds, kTargetBytesPerEntry,
              perfetto.seconds <= kTargetSeconds && perEntry <= kTargetBytesPerEntry ? "met" : "NOT met",
              perfetto.seconds, perEntry);
}

}  // namespace

int main(int argc, char** argv) {
  if (!InitializeWithDefaults(argc, argv, {})) return 1;
  Entries();
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary();
  benchmark::Shutdown();
  return 0;
}
