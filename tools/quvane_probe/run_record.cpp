/*
 * Builds the text that identifies a run in the probe's JSON outputs. The record is joined into a
 * fixed sequence of members, and wall-clock times are split into calendar fields and a decimal
 * fraction. The current time goes through the same formatter, at millisecond precision.
 */
#include "run_record.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "chrome_trace.h"

std::string RunRecordMembers(const RunRecord& r) {
  // An unknown library version becomes a bare null, so readers can tell it from a real string.
  const auto orNull = [](const std::string& text) { return text.empty() ? std::string("null") : JsonString(text); };
  const SystemDescription& s = r.system;
  // The last brace closes sysinfo only; the caller supplies the enclosing object's braces.
  return "\"fileVersion\":" + std::to_string(kJsonFileVersion) +
         ",\"tool\":{\"name\":\"quvane-probe\",\"version\":" + JsonString(r.toolVersion) +
         "},\n\"cmdline\":" + JsonString(r.commandLine) + ",\"startTime\":" + JsonString(r.startTime) +
         ",\"endTime\":" + JsonString(r.endTime) + ",\n\"library\":{\"path\":" + JsonString(r.libraryPath) +
         ",\"version\":" + orNull(r.libraryVersion) + "},\"counter\":{\"source\":" + JsonString(r.counterSource) +
         ",\"frequencyHz\":" + std::to_string(r.counterHz) + "},\n\"sysinfo\":{\"sysname\":" + JsonString(s.sysname) +
         ",\"nodename\":" + JsonString(s.nodename) + ",\"release\":" + JsonString(s.release) +
         ",\"version\":" + JsonString(s.version) + ",\"machine\":" + JsonString(s.machine) +
         ",\"processors\":" + std::to_string(s.processors) + "}";
}

std::string UtcTimeText(int64_t nsSinceEpoch, int fractionDigits) {
  const std::time_t seconds = static_cast<std::time_t>(nsSinceEpoch / 1000000000);
  int64_t fraction = nsSinceEpoch % 1000000000;
  // Drops unwanted digits by truncating: 123456789 ns at 3 digits is divided six times, giving
  // 123.
  for (int digits = fractionDigits; digits < 9; ++digits) fraction /= 10;
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[80];
  // The star takes fractionDigits as the width, so 5 ms prints as 005.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%0*" PRId64 "Z", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fractionDigits, fraction);
  return text;
}

std::string UtcTimeNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return UtcTimeText(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), 3);
}
