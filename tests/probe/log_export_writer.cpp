// Writes entries in one export format, for the tests that decode the exports
// with other tools. Usage: log_export_writer FORMAT INPUT OUTPUT [NAMES],
// INPUT holding lines
//   pid PID | comment TEXT | track THREAD_ID NAME | entry TIME CODE DATA TRACK
// and NAMES a code-name table.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log_export.h"

int main(int argc, char** argv) {
  ExportFormat format;
  if ((argc != 4 && argc != 5) || !ParseExportFormat(argv[1], &format)) {
    std::fprintf(stderr, "usage: log_export_writer text|chrome|perfetto INPUT OUTPUT [NAMES]\n");
    return 2;
  }
  std::ifstream input(argv[2], std::ios::binary);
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
  if (argc == 5 && !names.Load(argv[4], &error)) {
    std::fprintf(stderr, "log_export_writer: %s\n", error.c_str());
    return 1;
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out) return 1;
  const bool written = WriteExport(format, entries, tracks, comments, pid, names, out);
  return std::fclose(out) == 0 && written ? 0 : 1;
}
