// Chrome Trace Event JSON, as Perfetto's UI and chrome://tracing open it.
#ifndef QUVANE_PROBE_CHROME_TRACE_H
#define QUVANE_PROBE_CHROME_TRACE_H

#include <cstdint>
#include <string>
#include <vector>

// One event per log entry. Times are in clocks (ns) and written as
// microseconds with three decimals, exactly.
struct TraceEvent {
  std::string name;
  uint64_t startNs;
  uint64_t durationNs;  // 0: an instant event ("i"); else a complete event ("X")
  uint32_t tid;  // the writing thread's operating-system id
  uint32_t code;
  uint32_t data;
};

struct TraceThread {
  uint32_t tid;
  std::string name;
};

// The document: the process's and the threads' names as metadata events, then
// the events in the given order, all under process id pid; otherData, when
// not empty, the members of the object the format keeps for the trace's own metadata.
std::string RenderChromeTrace(const std::string& processName, uint32_t pid, const std::vector<TraceThread>& threads,
                              const std::vector<TraceEvent>& events, const std::string& otherData = "");

// The same document in pieces, for a trace written out as it is made: the
// head (up to the metadata events), each event appended in turn, the tail.
std::string ChromeTraceHead(const std::string& processName, uint32_t pid, const std::vector<TraceThread>& threads,
                            const std::string& otherData = "");
void AppendChromeTraceEvent(std::string& json, uint32_t pid, const TraceEvent& event);
inline constexpr const char kChromeTraceTail[] = "\n]}\n";

// A JSON string literal, quotes included; bytes that are not valid UTF-8 become U+FFFD.
std::string JsonString(const std::string& text);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);

#endif
