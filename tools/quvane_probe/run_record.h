// Who ran what, where and when: the fields every JSON output of the probe
// starts with, so that a file found later says where its figures came from.
#ifndef QUVANE_PROBE_RUN_RECORD_H
#define QUVANE_PROBE_RUN_RECORD_H

#include <cstdint>
#include <string>

// Raised whenever a JSON output's layout changes in a way a reader must know.
inline constexpr int kJsonFileVersion = 1;

struct SystemDescription {
  std::string sysname, nodename, release, version, machine;  // as uname(2) names them
  uint32_t processors = 0;
};

struct RunRecord {
  std::string toolVersion;
  std::string commandLine;
  std::string libraryPath;
  std::string libraryVersion;  // "" when the library's file does not say
  std::string counterSource;
  uint64_t counterHz = 0;  // as calibrated at the library's start-up
  std::string startTime;   // UTC, ISO 8601
  std::string endTime;
  SystemDescription system;
};

// The record's members, without the braces around them, for the start of an object:
// fileVersion, tool, cmdline, startTime, endTime, library, counter, sysinfo.
std::string RunRecordMembers(const RunRecord& record);

// A wall-clock time in ns since 1970, UTC, with fractionDigits (1 to 9) of
// the second: 2026-12-25T11:20:05.123Z at 3.
std::string UtcTimeText(int64_t nsSinceEpoch, int fractionDigits);
// The current time, UTC, as 2026-12-25T11:20:05.123Z.
std::string UtcTimeNow();

#endif
