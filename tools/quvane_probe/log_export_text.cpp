// TIME CODE DATA per entry, after the comments as "#" lines.
#include <algorithm>
#include <charconv>

#include "log_export_formats.h"

void WriteTextExport(const ExportInput& in, ExportSink& sink) {
  for (const std::string& comment : in.comments) {
    // One "#" line per line of the comment, so that no line of it reads as an entry.
    for (size_t start = 0; start <= comment.size();) {
      const size_t end = std::min(comment.find('\n', start), comment.size());
      sink.Append(end == start ? "#\n" : "# " + comment.substr(start, end - start) + "\n");
      start = end + 1;
    }
  }
  std::string& out = sink.Buffer();
  for (const ExportEntry& e : in.entries) {
    char time[24];
    const auto end = std::to_chars(time, time + sizeof time, e.timeNs).ptr;
    out.append(time, end);
    out += ' ';
    AppendHex32(out, e.code);
    out += ' ';
    AppendHex32(out, e.data);
    out += '\n';
    sink.MaybeFlush();
  }
}
