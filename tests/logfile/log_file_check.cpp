/*
 * Runs the probe through the shell, parses the text it prints and compares the entries with the
 * writer's own counts. RunProbe's output feeds ParseEntries, whose vector goes to CheckRecovered
 * in the order the probe printed it. Failures come back as strings, so a test can print them.
 */
#include "log_file_check.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

std::string BesideTest(const std::string& path) {
#ifdef _WIN32
  char own[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, own, sizeof own);
  std::string directory(own, n);
  // With no separator found, npos + 1 wraps to 0 and path stands alone.
  return directory.substr(0, directory.find_last_of("\\/") + 1) + path;
#else
  return path;
#endif
}

std::string RunProbe(const std::string& arguments) {
  // cmd's /c takes the whole line in a second pair of quotes.
#ifdef _WIN32
  const std::string command = "\"\"" + BesideTest(QUVANE_PROBE) + "\" " + arguments + "\"";
  FILE* pipe = _popen(command.c_str(), "rb");
#else
  const std::string command = std::string("\"") + QUVANE_PROBE + "\" " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
#endif
  if (!pipe) return "";
  std::string out;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
#ifdef _WIN32
  const int status = _pclose(pipe);
#else
  const int status = pclose(pipe);
#endif
  // A non-zero status discards even the output already read.
  return status == 0 ? out : "";
}

std::vector<ReadEntry> ParseEntries(const std::string& text) {
  std::vector<ReadEntry> entries;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    ReadEntry e{};
    // Time is decimal, code and data are hexadecimal: "1000 1005a 24" gives datum 36. A line
    // without all three fields is dropped silently.
    if (std::sscanf(line.c_str(), "%" SCNu64 " %" SCNx32 " %" SCNx32, &e.time, &e.code, &e.data) == 3) {
      entries.push_back(e);
    }
  }
  return entries;
}

std::string CheckRecovered(const std::vector<ReadEntry>& entries, const std::vector<uint32_t>& done) {
  std::vector<uint32_t> next(done.size(), 0);
  std::vector<uint64_t> lastTime(done.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    const ReadEntry& e = entries[i];
    // Code 0x1005A is thread 0. A zero upper half wraps to 0xFFFFFFFF, which the range test below
    // rejects before next is indexed.
    const uint32_t thread = (e.code >> 16) - 1;
    std::ostringstream where;
    where << "entry " << i << " (time " << e.time << ", code " << std::hex << e.code << ", data " << e.data << "): ";
    if (i > 0 && e.time < entries[i - 1].time) return where.str() + "out of time order";
    if ((e.code & 0xFFFFu) != 0x5Au || thread >= done.size()) return where.str() + "a code no thread wrote";
    if (e.data != next[thread]) return where.str() + "expected datum " + std::to_string(next[thread]);
    if (e.time < lastTime[thread]) return where.str() + "earlier than its thread's previous entry";
    ++next[thread];
    lastTime[thread] = e.time;
  }
  for (size_t t = 0; t < done.size(); ++t) {
    // With done[t] at 5, 5 or 6 entries pass; 4 or 7 fail.
    if (next[t] < done[t] || next[t] > done[t] + 1) {
      return "thread " + std::to_string(t) + ": " + std::to_string(next[t]) + " entries recovered, " +
             std::to_string(done[t]) + " writes completed";
    }
  }
  return "";
}
