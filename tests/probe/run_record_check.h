// What the record at the head of every JSON output of the probe must hold.
#ifndef QUVANE_TESTS_PROBE_RUN_RECORD_CHECK_H
#define QUVANE_TESTS_PROBE_RUN_RECORD_CHECK_H

#include <string>

#include "json_value.h"

// object has fileVersion 1; tool {name "quvane-probe", version}; cmdline
// naming quvane-probe; startTime and endTime in ISO 8601 UTC, the end not
// before the start; library {path, version: text or null}; counter {source,
// frequencyHz above 0}; sysinfo {sysname, nodename, release, version,
// machine, processors above 0}.
bool CheckRunRecord(const JsonValue& object, std::string& error);

#endif
