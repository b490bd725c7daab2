// A log file read from outside its process: the header checked, its rings
// found as the writer left them, merged as the writer's merged read merges.
#ifndef QUVANE_PROBE_LOG_FILE_READER_H
#define QUVANE_PROBE_LOG_FILE_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "log/log_file_layout.h"
#include "log_export.h"

// What a ring's positions say of the writes into it.
struct RingCounts {
  uint64_t written;      // entries published since the ring was last emptied
  uint32_t held;         // of them, those the ring still holds
  uint64_t overwritten;  // written less held: the ring wrapped over them
  bool torn;             // a write claimed a slot and did not publish it
};

// One ring or lane of one bank, where the reader sees its entries.
struct FileRing {
  const quvane::CpuLog* ring;
  const quvane::LogEntry* entries;
  uint32_t order;      // the merged read's order between equal times
  uint32_t ringIndex;  // 0 for the lanes
  uint32_t track;      // index of its track
  uint32_t bank;
};

class LogFileReader {
 public:
  LogFileReader() = default;
  ~LogFileReader();
  LogFileReader(const LogFileReader&) = delete;
  LogFileReader& operator=(const LogFileReader&) = delete;

  // Maps path and checks its header; false with error set when it is not a
  // whole log file of this format.
  bool Open(const std::string& path, std::string* error);
  const quvane::LogFileHeader& Header() const { return *header_; }
  const quvane::LogLossCounters& Counters() const;
  // A track per lane and per ring other than ring 0 that Rings found: the
  // lane's thread id and name as the file holds them.
  const std::vector<ExportTrack>& Tracks() const { return tracks_; }
  // The rings and lanes whose storage is in the file now; rings resized
  // into memory past the file's slots are counted in outside.
  std::vector<FileRing> Rings(uint32_t* outside);
  // Ring r of bank 0, whose capacity cuts ring index r.
  const quvane::CpuLog& RingOfIndex(uint32_t r) const { return rings_[r]; }
  static RingCounts CountsOf(const quvane::CpuLog& ring);
  // The newest entries of rings, as the merged read gives them (ring 0's
  // lanes and each ring's two banks cut at the ring's capacity), oldest
  // first, each with its ring's track. Given since (a position per ring),
  // only the entries published after it, each ring cut on its own, as a
  // follower takes them: published then gets the positions the rings were
  // taken at, and taken the entries each gave.
  std::vector<ExportEntry> Merge(const std::vector<FileRing>& rings, const std::vector<uint64_t>* since = nullptr,
                                 std::vector<uint64_t>* published = nullptr,
                                 std::vector<uint64_t>* taken = nullptr) const;

 private:
  const quvane::LogEntry* EntriesOf(const quvane::CpuLog& ring) const;
  uint32_t TrackOf(uint32_t source);  // source: a lane, or kMaxWriterLanes + a ring index

  const void* base_ = nullptr;
  std::size_t bytes_ = 0;
  const quvane::LogFileHeader* header_ = nullptr;
  const quvane::CpuLog* rings_ = nullptr;
  const quvane::OwnedWriterLane* lanes_ = nullptr;
  std::vector<ExportTrack> tracks_;
  std::vector<uint32_t> trackOfSource_;  // kNoTrack until the source is first found
};

#endif
