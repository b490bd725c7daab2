/*
 * Words one run's outcome for a failed expectation; after a POSIX crash the number is the
 * signal's.
 */
#include "child_runs.h"

std::string ChildRun::Describe() const {
  if (!exitedInTime) return "hung (killed at the time-out) or did not start";
  const std::string how = crashed ? "crashed with " : "exited with ";
  return how + std::to_string(exitCode) + " after " + std::to_string(seconds.count()) + " s";
}
