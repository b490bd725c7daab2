// Writes entries in one export format, for the tests that decode the exports
// with other tools. Usage: log_export_writer FORMAT BATCHES INPUT OUTPUT
// [NAMES], INPUT holding lines
//   pid PID | comment TEXT | track THREAD_ID NAME | entry TIME CODE DATA TRACK
// and NAMES a code-name table. The entries are written by BATCHES calls, as a
// follower would write them, the comments with the first.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log_export.h"

int main(int argc, char** argv) {
  ExportFormat format;
  const size_t batches = argc >= 3 ? std::strtoul(argv[2], nullptr, 10) : 0;
  if ((argc != 5 && argc != 6) || !ParseExportFormat(argv[1], &format) || batches == 0) {
    std::fprintf(stderr, "usage: log_export_writer text|chrome|perfetto BATCHES INPUT OUTPUT [NAMES]\n");
    return 2;
  }
  std::ifstream input(argv[3], std::ios::binary);
  std::vector<ExportEntry> entries;
  std::vector<ExportTrack> tracks;
  std::vector<std::string> comments;
  uint32_t pid = 0;
  for (std::string line; std::getline(input, line);) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "pid") {
      fields >> pid;
    } else if (kind == "comment") {
      comments.push_back(line.substr(std::min(line.size(), kind.size() + 1)));
    } else if (kind == "track") {
      ExportTrack track{};
      fields >> track.threadId;
      fields.get();
      std::getline(fields, track.name);
      tracks.push_back(track);
    } else if (kind == "entry") {
      ExportEntry e{};
      fields >> e.timeNs >> e.code >> e.data >> e.track;
      entries.push_back(e);
    }
  }
  CodeNames names;
  std::string error;
  if (argc == 6 && !names.Load(argv[5], &error)) {
    std::fprintf(stderr, "log_export_writer: %s\n", error.c_str());
    return 1;
  }
  std::FILE* out = std::fopen(argv[4], "wb");
  if (!out) return 1;
  bool written = true;
  for (size_t batch = 0; batch < batches; ++batch) {
    const auto begin = entries.begin() + static_cast<ptrdiff_t>(entries.size() * batch / batches);
    const auto end = entries.begin() + static_cast<ptrdiff_t>(entries.size() * (batch + 1) / batches);
    written &= WriteExport(format, std::vector<ExportEntry>(begin, end), tracks,
                           batch == 0 ? comments : std::vector<std::string>(), pid, names, out);
  }
  return std::fclose(out) == 0 && written ? 0 : 1;
}
