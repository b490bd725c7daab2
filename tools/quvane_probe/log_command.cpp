// quvane-probe log FILE: a log file's entries, merged as the writing
// process's merged read would have given them, with what each ring lost.
#include <cstdarg>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "commands.h"
#include "console.h"
#include "log_export.h"
#include "log_file_reader.h"
#include "run_record.h"

namespace {

// The attribute makes the compiler check the arguments against the format at each call. It sits on
// a separate declaration because GCC does not accept it in this position on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // Longer text is cut to 511 characters and the terminator, so a very long path shortens its line
  // instead of overrunning the buffer.
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// The header's facts, one comment each.
std::vector<std::string> HeaderComments(const std::string& path, const quvane::LogFileHeader& h) {
  // The counter's source is printed with the field's size as precision, so it need not end in a
  // zero byte when it fills the whole array.
  return {Format("quvane log %s: format %u, process %u, %u rings per bank, ring size %u", path.c_str(), h.version,
                 h.pid, h.processorCount, h.slotEntries),
          Format("counter %.*s at %" PRIu64 " Hz; log created %" PRId64 " ns after 1970 UTC (%s)",
                 static_cast<int>(sizeof h.counterSource), h.counterSource, h.counterFrequency, h.startWallNs,
                 UtcTimeText(h.startWallNs, 9).c_str()),
          "TIME CODE DATA: the time in ns, code (ring index in bits 8-15) and datum"};
}

// Every ring that was written: what it took, holds and lost; then the writes
// that never reached a ring.
std::vector<std::string> LossComments(const LogFileReader& reader, const std::vector<FileRing>& rings,
                                      uint32_t outside) {
  std::vector<std::string> lines;
  for (const FileRing& r : rings) {
    const RingCounts c = LogFileReader::CountsOf(*r.ring);
    // A torn write counts as claimed but not as written, so a ring whose single write was torn has
    // written at 0 and still gets its line.
    if (c.written == 0 && !c.torn) continue;
    const ExportTrack& track = reader.Tracks()[r.track];
    // The low bit of order is dropped for ring 0, so orders 6 and 7 both read "lane 3". The bank
    // printed after it tells the banks apart.
    const std::string ring = r.ringIndex == 0 ? "lane " + std::to_string(r.order >> 1) : "ring " + std::to_string(r.ringIndex);
    lines.push_back(Format("%s bank %u (%s, thread %" PRIu64 "): written %" PRIu64 ", held %u, overwritten %" PRIu64
                           "%s",
                           ring.c_str(), r.bank, track.name.c_str(), track.threadId, c.written, c.held, c.overwritten,
                           c.torn ? ", one write torn (claimed, never published: left out)" : ""));
  }
  const quvane::LogLossCounters& lost = reader.Counters();
  // Each counter is an atomic read by itself with relaxed order, so the figures are not one
  // snapshot if they change meanwhile. The refusals are the sum over both growth pools and both
  // ring-zero pools.
  lines.push_back(Format("writes dropped: %u past the lanes or without storage, %u nested in a write of their "
                         "thread; lane growths refused: %u",
                         lost.lostWithoutLane.load(std::memory_order_relaxed),
                         lost.nestedDropped.load(std::memory_order_relaxed),
                         lost.growthPools[0].refusals.load(std::memory_order_relaxed) +
                             lost.growthPools[1].refusals.load(std::memory_order_relaxed) +
                             lost.ringZeroPools[0].refusals.load(std::memory_order_relaxed) +
                             lost.ringZeroPools[1].refusals.load(std::memory_order_relaxed)));
  if (outside != 0) {
    lines.push_back(Format("%u rings left out: resized past the file's slots, or damaged", outside));
  }
  return lines;
}

// Finds the rings once and uses the same list for the entries and the loss lines. The comments are
// complete before anything is written, because WriteExport takes them together with the entries.
int ReadOnce(LogFileReader& reader, const ProbeOptions& options, ExportFormat format, const CodeNames& names) {
  uint32_t outside = 0;
  const std::vector<FileRing> rings = reader.Rings(&outside);
  const std::vector<ExportEntry> entries = reader.Merge(rings);
  std::vector<std::string> comments = HeaderComments(options.logPath, reader.Header());
  for (std::string& line : LossComments(reader, rings, outside)) comments.push_back(std::move(line));
  comments.push_back(Format("%llu entries, in time order as the merged read gives them",
                            static_cast<unsigned long long>(entries.size())));
  if (!WriteExport(format, entries, reader.Tracks(), comments, reader.Header().pid, names, stdout)) {
    // The message goes to stderr because stdout carries the export itself.
    std::fprintf(stderr, "quvane-probe: cannot write the log's entries\n");
    return kExitFailure;
  }
  return 0;
}

// Polls the rings and prints what each published since the last poll,
// merged by time within the poll. Entries a ring overwrote before the poll
// reached them (or while it read them) are counted, and said at the end.
int Follow(LogFileReader& reader, const ProbeOptions& options, const CodeNames& names) {
  // Installed before the first output, so that a stop request ends the loop through StopRequested
  // and the closing totals are still printed.
  InstallStopHandler();
  const std::vector<std::string> none;
  // An empty batch prints the header's comments once. The polls below pass no comments, so the
  // batches join into one continuous text.
  WriteExport(ExportFormat::kText, {}, reader.Tracks(), HeaderComments(options.logPath, reader.Header()),
              reader.Header().pid, names, stdout);
  // How far each ring had published at the last poll, keyed by the ring's address, which therefore
  // has to stay the same from one call of Rings to the next.
  std::unordered_map<const quvane::CpuLog*, uint64_t> seen;
  uint64_t shown = 0, missed = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.durationSeconds);
  for (;;) {
    // Decided before the rings are read, so one full poll still follows a stop or the end of the
    // time and picks up what was published during the last sleep. A duration of 0 sets no time
    // limit.
    const bool last = StopRequested() || (options.durationSeconds && std::chrono::steady_clock::now() >= end);
    uint32_t outside = 0;
    const std::vector<FileRing> rings = reader.Rings(&outside);
    std::vector<uint64_t> since(rings.size()), published, taken;
    // A ring met for the first time gets 0 from the map, so its first poll starts at the beginning
    // of its count. since, published and taken all share the index of rings.
    for (size_t i = 0; i < rings.size(); ++i) since[i] = seen[rings[i].ring];
    const std::vector<ExportEntry> entries = reader.Merge(rings, &since, &published, &taken);
    for (size_t i = 0; i < rings.size(); ++i) {
      // What was written in the interval less what Merge could take is what was overwritten: 100
      // written and 70 taken add 30. The sum is unsigned, so taken must not exceed the written
      // count.
      missed += rings[i].ring->WrittenBetween(since[i], published[i]) - taken[i];
      // Moves on to the position Merge reported, not to the ring's position now, so entries
      // published after the merge are left for the next poll instead of being skipped.
      seen[rings[i].ring] = published[i];
    }
    shown += entries.size();
    if (!WriteExport(ExportFormat::kText, entries, reader.Tracks(), none, reader.Header().pid, names, stdout)) {
      return kExitFailure;
    }
    // Stdout is usually block-buffered when it goes to a pipe or file; without the flush a batch
    // could sit there through many polls.
    std::fflush(stdout);
    // Tested after the output, so the final batch is printed, and before the sleep, so a stop does
    // not wait out another interval.
    if (last) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(options.followIntervalMs));
  }
  std::printf("# followed: %" PRIu64 " entries shown, %" PRIu64 " overwritten before the reader reached them\n",
              shown, missed);
  return 0;
}

}  // namespace

// Settles the options and the code names before it opens the log, so a wrong option is reported
// with kExitUsage even if the log cannot be opened. Failures to load or open give kExitFailure.
int RunLog(const ProbeOptions& options) {
  ExportFormat format = ExportFormat::kText;
  if (!ParseExportFormat(options.logFormat, &format)) {
    std::fprintf(stderr, "quvane-probe: --format takes text, chrome or perfetto, not '%s'\n",
                 options.logFormat.c_str());
    return kExitUsage;
  }
  // Follow passes kText to WriteExport whatever was asked for, so another format is turned away
  // here instead of being ignored.
  if (options.follow && format != ExportFormat::kText) {
    std::fprintf(stderr, "quvane-probe: --follow writes text only\n");
    return kExitUsage;
  }
  CodeNames names;
  std::string error;
  if (!options.codesPath.empty() && !names.Load(options.codesPath, &error)) {
    std::fprintf(stderr, "quvane-probe: %s\n", error.c_str());
    return kExitFailure;
  }
#ifdef _WIN32
  // The exports' bytes as they are: Perfetto's are binary, and text has LF line ends on both systems.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  LogFileReader reader;
  if (!reader.Open(options.logPath, &error)) {
    std::fprintf(stderr, "quvane-probe: %s\n", error.c_str());
    return kExitFailure;
  }
  return options.follow ? Follow(reader, options, names) : ReadOnce(reader, options, format, names);
}
