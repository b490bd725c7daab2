// The writer of each export format, as WriteExport calls it once the
// entries' tracks are known to exist.
#ifndef QUVANE_PROBE_LOG_EXPORT_FORMATS_H
#define QUVANE_PROBE_LOG_EXPORT_FORMATS_H

#include <cstdint>
#include <string>
#include <vector>

#include "export_sink.h"
#include "log_export.h"

struct ExportInput {
  const std::vector<ExportEntry>& entries;
  const std::vector<ExportTrack>& tracks;
  const std::vector<std::string>& comments;
  uint32_t pid;
  const CodeNames& names;
};

// Appends value as 0x%08x.
void AppendHex32(std::string& out, uint32_t value);

void WriteTextExport(const ExportInput& in, ExportSink& sink);
void WriteChromeExport(const ExportInput& in, ExportSink& sink);
void WritePerfettoExport(const ExportInput& in, ExportSink& sink);

#endif
