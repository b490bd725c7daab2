// A log file read by quvane-probe log and checked against what the writer
// program (log_file_writer) completed.
#ifndef QUVANE_TESTS_LOGFILE_LOG_FILE_CHECK_H
#define QUVANE_TESTS_LOGFILE_LOG_FILE_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

struct ReadEntry {
  uint64_t time;
  uint32_t code;
  uint32_t data;
};

// path, relative to the test's own directory, or absolute.
std::string BesideTest(const std::string& path);
// The probe's output for arguments (run through the shell); empty when it failed.
std::string RunProbe(const std::string& arguments);
// The entry lines of a text export; comment lines are skipped.
std::vector<ReadEntry> ParseEntries(const std::string& text);
// Checks that entries are in time order, and that each of the writer's
// threads' entries are its sequence 0, 1, ... unbroken and whole, with at
// least done[t] of them (every completed write) and at most one more (the
// write completed as the progress word was yet to say so). "" when they are,
// else what is wrong.
std::string CheckRecovered(const std::vector<ReadEntry>& entries, const std::vector<uint32_t>& done);

#endif
