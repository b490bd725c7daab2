// The Chrome trace JSON of the trace command, written out entry by entry:
// each thread a named thread of the process, each entry an instant event.
#include <unordered_map>

#include "chrome_trace.h"
#include "log_export_formats.h"

namespace {

// A track whose thread is not known gets a thread id of its own above the
// ids the systems hand out (Linux's stay below 2^22).
constexpr uint32_t kUnknownThreadIds = 0x40000000;

uint32_t ChromeThreadId(const ExportTrack& track, size_t index) {
  return track.threadId != 0 ? static_cast<uint32_t>(track.threadId) : kUnknownThreadIds + static_cast<uint32_t>(index);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + lines[i];
  return text;
}

}  // namespace

void WriteChromeExport(const ExportInput& in, ExportSink& sink) {
  std::vector<TraceThread> threads;
  for (size_t i = 0; i < in.tracks.size(); ++i) threads.push_back({ChromeThreadId(in.tracks[i], i), in.tracks[i].name});
  const std::string otherData = in.comments.empty() ? "" : "\"comments\":" + JsonString(Joined(in.comments));
  sink.Append(ChromeTraceHead("process " + std::to_string(in.pid), in.pid, threads, otherData));
  std::unordered_map<uint32_t, std::string> names;
  for (const ExportEntry& e : in.entries) {
    auto name = names.find(e.code);
    if (name == names.end()) name = names.emplace(e.code, in.names.Name(e.code)).first;
    AppendChromeTraceEvent(sink.Buffer(), in.pid, {name->second, e.timeNs, 0, threads[e.track].tid, e.code, e.data});
    sink.MaybeFlush();
  }
  sink.Append(kChromeTraceTail);
}
