/*
 * Holds what the export formats share: the choice of format by name, fixed-width hex, and the
 * dispatch to a writer. WriteExport checks the entries, bundles its arguments into one ExportInput
 * and lets the chosen writer fill a sink, whose Finish gives the result.
 */
#include "log_export.h"

#include "log_export_formats.h"

void AppendHex32(std::string& out, uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char hex[10] = {'0', 'x'};
  // Takes the highest four bits first: for 0x2f the shift by 4 gives '2', the shift by 0 gives
  // 'f', and the text is 0x0000002f.
  for (int i = 0; i < 8; ++i) hex[2 + i] = kDigits[value >> (28 - 4 * i) & 0xF];
  out.append(hex, sizeof hex);
}

bool ParseExportFormat(std::string_view name, ExportFormat* format) {
  struct Named {
    std::string_view name;
    ExportFormat format;
  };
  constexpr Named kFormats[] = {
      {"text", ExportFormat::kText}, {"chrome", ExportFormat::kChrome}, {"perfetto", ExportFormat::kPerfetto}};
  // The match is exact, case included; without one, *format keeps its value.
  for (const Named& f : kFormats) {
    if (f.name == name) {
      *format = f.format;
      return true;
    }
  }
  return false;
}

bool WriteExport(ExportFormat format, const std::vector<ExportEntry>& entries, const std::vector<ExportTrack>& tracks,
                 const std::vector<std::string>& comments, uint32_t pid, const CodeNames& names, std::FILE* out) {
  // Checked before the sink exists, so a bad track index returns false with nothing written.
  for (const ExportEntry& e : entries) {
    if (e.track >= tracks.size()) return false;
  }
  const ExportInput in{entries, tracks, comments, pid, names};
  ExportSink sink(out);
  switch (format) {
    case ExportFormat::kText: WriteTextExport(in, sink); break;
    case ExportFormat::kChrome: WriteChromeExport(in, sink); break;
    case ExportFormat::kPerfetto: WritePerfettoExport(in, sink); break;
  }
  return sink.Finish();
}
