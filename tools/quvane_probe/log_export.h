// The merged entries of a log, written out in one of three formats: plain
// text, the Chrome trace JSON, and Perfetto's protobuf trace, compact enough
// for traces that JSON viewers cannot open.
#ifndef QUVANE_PROBE_LOG_EXPORT_H
#define QUVANE_PROBE_LOG_EXPORT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct ExportEntry {
  uint64_t timeNs;
  uint32_t code;   // as the merged read gives it: the ring index in bits 8-15
  uint32_t data;
  uint32_t track;  // index into the tracks
};

struct ExportTrack {
  uint64_t threadId;  // the writing thread's operating-system id; 0 when it is not known
  std::string name;   // the thread's name, or "ring N" / "lane N"
};

enum class ExportFormat { kText, kChrome, kPerfetto };

// "text", "chrome" or "perfetto"; false for anything else.
bool ParseExportFormat(std::string_view name, ExportFormat* format);

// Names for event codes. Without a table, or for a code it does not hold, a
// code's name is the code as 0x%08x.
class CodeNames {
 public:
  // Reads a table file: one "CODE NAME" per line, CODE decimal or 0x-hex,
  // NAME the rest of the line; blank lines and lines starting with '#' are
  // skipped. Bits 8-15 of a code are ignored on both sides (the merged read
  // puts the ring index there), so one name serves a code from every ring.
  // False with error set ("FILE:LINE: what") on a malformed line or a code
  // named twice.
  bool Load(const std::string& path, std::string* error);
  // Loads the table from its text; name says where the text came from, for errors.
  bool Parse(std::string_view text, const std::string& name, std::string* error);
  std::string Name(uint32_t code) const;

 private:
  std::unordered_map<uint32_t, std::string> names_;
};

// Writes the entries, already in time order, to out as they are encoded (no
// copy of the whole output is held). Comments become "# " lines in text and
// the trace's metadata in the other formats; pid is the writing process's.
// The text or Perfetto output of one call after another is the output of
// all their entries (a Perfetto trace restarts each track's sequence), so a
// follower can call this once per batch; text with no comments is the entry
// lines only. False when a write to out fails or an entry's track is not one
// of tracks.
bool WriteExport(ExportFormat format, const std::vector<ExportEntry>& entries, const std::vector<ExportTrack>& tracks,
                 const std::vector<std::string>& comments, uint32_t pid, const CodeNames& names, std::FILE* out);

#endif
