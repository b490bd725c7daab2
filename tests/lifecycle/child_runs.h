// Runs copies of a scenario program side by side, each watched with a
// time-out, and tells how each one ended.
#ifndef QUVANE_TESTS_LIFECYCLE_CHILD_RUNS_H
#define QUVANE_TESTS_LIFECYCLE_CHILD_RUNS_H

#include <chrono>
#include <string>
#include <vector>

struct ChildRun {
  bool exitedInTime = false;  // false: did not start, or killed at the time-out
  bool crashed = false;       // ended by a signal (POSIX) or an exception code (Windows)
  long exitCode = -1;
  std::chrono::duration<double> seconds{};
  std::string Describe() const;
};

// Starts copies runs of program (in the test's own directory) with argument,
// all at once, and waits for each until timeout has passed since the start.
// preload: a library the children start with (LD_PRELOAD), POSIX only; null
// for none.
std::vector<ChildRun> RunSideBySide(const std::string& program, const std::string& argument, int copies,
                                    std::chrono::seconds timeout, const char* preload = nullptr);

// Turns the library's event source on for the children started while it
// lives. POSIX: a configuration file of the test's own, named by ZX_RT_INI.
// Windows, where the file is c:/zx-rt.ini for every process: only in a Wine
// prefix that the build keeps for these runs (QUVANE_OWN_WINE_PREFIX set);
// elsewhere On() is false. moreLines: further lines of [SystemSettings].
class EventSourceOnForChildren {
 public:
  explicit EventSourceOnForChildren(const char* moreLines = "");
  ~EventSourceOnForChildren();
  EventSourceOnForChildren(const EventSourceOnForChildren&) = delete;
  EventSourceOnForChildren& operator=(const EventSourceOnForChildren&) = delete;
  bool On() const { return !path_.empty(); }

 private:
  std::string path_;
};

#endif
