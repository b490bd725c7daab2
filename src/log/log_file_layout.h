// The layout of a log file: the log engine's rings, mapped from a file so
// that they outlive the process. The library lays the file out by this
// header and a reader (quvane-probe log) reads it by the same; the format is
// described for other readers in docs/log-file-format.md.
#ifndef QUVANE_LOG_LOG_FILE_LAYOUT_H
#define QUVANE_LOG_LOG_FILE_LAYOUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "log/cpu_log.h"
#include "log/log_entry.h"

namespace quvane {

// "QUVNLOG" and a NUL, stored last when the file is laid out: a file whose
// magic is not there was not made whole.
inline constexpr uint64_t kLogFileMagic = 0x00474F4C4E565551ull;
inline constexpr uint32_t kLogFileVersion = 1;
inline constexpr uint64_t kLogFilePage = 4096;

// The counts a ring's positions do not hold: writes that reached no ring,
// each bank's growth pool for the lanes, and (in a log file, where ring 0
// grows as a lane does, so that the file takes disk only for what is
// written) ring 0's own pool in each bank. All relaxed: counts that publish
// nothing, which a reader (the engine's, or the file's in another process)
// takes as they stand.
struct LogLossCounters {
  std::atomic<uint32_t> lostWithoutLane;  // past the lane table, or their lane's storage refused
  std::atomic<uint32_t> nestedDropped;    // a signal handler's write inside one of its thread's
  GrowthPool growthPools[2];              // refusals: a lane wrapped short of the ring size
  GrowthPool ringZeroPools[2];            // refusals: ring 0 wrapped short (the disk refused)
};

// The writing thread of a lane, taken when the thread first took the lane
// (a lane passes to the next thread that takes its record when its thread ends).
// threadId is stored last, with release (LogFile::NoteLaneOwner).
struct LaneOwner {
  std::atomic<uint64_t> threadId;  // 0: the lane was never taken
  char name[16];                   // NUL-ended; empty when the thread had none
};

// At offset 0; every offset is from the file's start, every size in bytes.
// The file's reader takes the rings as ReadMerged does (the same RingMerge,
// the same pairings, CpuLog), from the mapping, live or after the writer
// ended; it follows a ring's entries word by mappingBase.
struct LogFileHeader {
  std::atomic<uint64_t> magic;  // stored last, release: see LogFile::Create
  uint32_t version;
  uint32_t headerBytes;     // sizeof(LogFileHeader)
  uint32_t entryBytes;      // sizeof(LogEntry): 16
  uint32_t ringBytes;       // sizeof(CpuLog): 384
  uint32_t processorCount;  // N: rings 0 ... N-1 are bank 0, N ... 2N-1 bank 1
  uint32_t laneCount;       // kMaxWriterLanes
  uint32_t slotEntries;     // the configured ring size: the entries of each ring's slot
  uint32_t pid;
  uint64_t fileBytes;
  // The writer's address of the file's byte 0: a ring's entries word is an
  // address in the writer, the file offset of its entries is that less this.
  uint64_t mappingBase;
  uint64_t ringsOffset;     // CpuLog[2N]
  uint64_t lanesOffset;     // OwnedWriterLane[laneCount]; lane 0 is ring 0 of each bank, its entry unused
  uint64_t ownersOffset;    // LaneOwner[laneCount]
  uint64_t countersOffset;  // LogLossCounters
  uint64_t slotsOffset;     // the rings' slots, then lane 1's two, lane 2's ...: slotEntries entries each
  uint64_t counterFrequency;  // counts per second of the counter the times came from
  int64_t startWallNs;        // the system's wall clock at the log's creation, ns since 1970 UTC
  char counterSource[32];     // the counter's name, NUL-ended ("TSC", "QueryPerformanceCounter", ...)
};

// Where each part of a file for processorCount rings per bank and slots of
// slotEntries lies.
struct LogFileGeometry {
  uint64_t ringsOffset, lanesOffset, ownersOffset, countersOffset, slotsOffset, fileBytes;

  static uint64_t PageUp(uint64_t bytes) { return (bytes + kLogFilePage - 1) / kLogFilePage * kLogFilePage; }
  static LogFileGeometry Of(uint32_t processorCount, uint32_t slotEntries) {
    LogFileGeometry g{};
    g.ringsOffset = kLogFilePage;
    g.lanesOffset = PageUp(g.ringsOffset + uint64_t{2} * processorCount * sizeof(CpuLog));
    g.ownersOffset = PageUp(g.lanesOffset + uint64_t{kMaxWriterLanes} * sizeof(OwnedWriterLane));
    g.countersOffset = PageUp(g.ownersOffset + uint64_t{kMaxWriterLanes} * sizeof(LaneOwner));
    g.slotsOffset = PageUp(g.countersOffset + sizeof(LogLossCounters));
    const uint64_t slots = uint64_t{2} * processorCount + uint64_t{2} * (kMaxWriterLanes - 1);
    g.fileBytes = PageUp(g.slotsOffset + slots * slotEntries * sizeof(LogEntry));
    return g;
  }
};

// The fixed layout a reader on another system relies on.
static_assert(sizeof(LogEntry) == 16);
static_assert(sizeof(CpuLog) == 384 && alignof(CpuLog) == 64);
static_assert(offsetof(CpuLog, capacity) == 0 && offsetof(CpuLog, limit) == 4 && offsetof(CpuLog, entries) == 8 &&
              offsetof(CpuLog, position) == 16 && offsetof(CpuLog, claimed) == 24 && offsetof(CpuLog, pool) == 32 &&
              offsetof(CpuLog, inlineEntries) == 40);
static_assert(sizeof(OwnedWriterLane) == 768);
static_assert(sizeof(GrowthPool) == 24);
static_assert(sizeof(LogLossCounters) == 104 && offsetof(LogLossCounters, growthPools) == 8 &&
              offsetof(LogLossCounters, ringZeroPools) == 56);
static_assert(sizeof(LaneOwner) == 24);
static_assert(sizeof(LogFileHeader) == 144 && offsetof(LogFileHeader, startWallNs) == 104 &&
              offsetof(LogFileHeader, counterSource) == 112);

}  // namespace quvane

#endif
