// The record of a run as the probe starts it: what ran, on which library,
// counter and system, and when.
#include "commands.h"
#include "platform/platform.h"
#include "probe_system.h"
#include "quvane/version.h"

RunRecord StartRunRecord(ProbeContext& c) {
  Time64 frequency;
  c.engine.GetCounterFrequency(&frequency);
  const std::string library = c.module.library.LoadedPath();
  RunRecord r{QUVANE_VERSION_STRING, c.options.commandLine, library, LibraryFileVersion(library),
              quvane::platform::CounterSourceName(), Whole(frequency), UtcTimeNow(), "", DescribeSystem()};
  r.endTime = r.startTime;
  return r;
}
