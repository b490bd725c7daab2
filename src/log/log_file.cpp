#include "log/log_file.h"

#include <cstring>
#include <new>

#include "platform/allocation.h"
#include "platform/platform.h"
#include "platform/reference_clock.h"

namespace quvane {

namespace {

int64_t WallClockNs() {
  platform::ReferenceOpen why;
  platform::ReferenceClock clock = platform::OpenReferenceClock("realtime", &why);
  int64_t ns = 0;
  if (clock && !platform::ReadReferenceClock(clock, &ns)) ns = 0;
  if (clock) platform::CloseReferenceClock(clock);
  return ns;
}

}  // namespace

LogFile::LogFile(char* base, uint32_t processorCount, uint32_t slotEntries)
    : base_(base), processorCount_(processorCount), slotEntries_(slotEntries),
      geometry_(LogFileGeometry::Of(processorCount, slotEntries)) {}

// The header, the rings and the counters are stored to from the start, so
// their storage is taken now; the lanes' entries and the slots only as they
// are taken. The magic is stored last, with release: it pairs with the
// reader's acquire load of it, so a reader that finds the magic finds the
// header whole (the header's other words are plain: nothing changes them
// once the magic is there).
LogFile* LogFile::Create(const char* path, uint32_t processorCount, uint32_t slotEntries,
                         platform::FileRefusal* why) {
  const LogFileGeometry geometry = LogFileGeometry::Of(processorCount, slotEntries);
  if (geometry.fileBytes > SIZE_MAX) {
    *why = platform::FileRefusal::kTooLarge;
    return nullptr;
  }
  const auto bytes = static_cast<std::size_t>(geometry.fileBytes);
  auto* base = static_cast<char*>(platform::CreateMappedFile(path, bytes, why));
  if (!base) return nullptr;
  LogFile* file = nullptr;
  if (platform::CommitPages(base, static_cast<std::size_t>(geometry.lanesOffset)) &&
      platform::CommitPages(base + geometry.ownersOffset, sizeof(LaneOwner)) &&
      platform::CommitPages(base + geometry.countersOffset, sizeof(LogLossCounters))) {
    if (void* storage = platform::AllocateZeroed(sizeof(LogFile))) file = new (storage) LogFile(base, processorCount, slotEntries);
  }
  if (!file) {
    platform::CloseCreatedFile(base, bytes);
    *why = platform::FileRefusal::kNoSpace;
    return nullptr;
  }
  auto* header = reinterpret_cast<LogFileHeader*>(base);
  header->version = kLogFileVersion;
  header->headerBytes = sizeof(LogFileHeader);
  header->entryBytes = sizeof(LogEntry);
  header->ringBytes = sizeof(CpuLog);
  header->processorCount = processorCount;
  header->laneCount = kMaxWriterLanes;
  header->slotEntries = slotEntries;
  header->pid = platform::CurrentProcessId();
  header->fileBytes = geometry.fileBytes;
  header->mappingBase = reinterpret_cast<uintptr_t>(base);
  header->ringsOffset = geometry.ringsOffset;
  header->lanesOffset = geometry.lanesOffset;
  header->ownersOffset = geometry.ownersOffset;
  header->countersOffset = geometry.countersOffset;
  header->slotsOffset = geometry.slotsOffset;
  header->counterFrequency = static_cast<uint64_t>(platform::PerformanceFrequency());
  header->startWallNs = WallClockNs();
  std::strncpy(header->counterSource, platform::CounterSourceName(), sizeof header->counterSource - 1);
  new (file->Counters()) LogLossCounters();
  header->magic.store(kLogFileMagic, std::memory_order_release);
  return file;
}

void LogFile::Close() {
  platform::CloseCreatedFile(base_, static_cast<std::size_t>(geometry_.fileBytes));
  this->~LogFile();
  platform::Release(this);
}

LogEntry* LogFile::Slot(const CpuLog* ring, uint32_t committed) const {
  const auto at = static_cast<uint64_t>(reinterpret_cast<const char*>(ring) - base_);
  uint64_t slot;
  if (at < geometry_.lanesOffset) {
    slot = (at - geometry_.ringsOffset) / sizeof(CpuLog);
  } else {
    const uint64_t inLanes = at - geometry_.lanesOffset;
    const uint64_t lane = inLanes / sizeof(OwnedWriterLane);
    slot = uint64_t{2} * processorCount_ + 2 * (lane - 1) + inLanes % sizeof(OwnedWriterLane) / sizeof(CpuLog);
  }
  auto* entries = At<LogEntry>(geometry_.slotsOffset + slot * slotEntries_ * sizeof(LogEntry));
  if (committed != 0 && !platform::CommitPages(entries, std::size_t{committed} * sizeof(LogEntry))) return nullptr;
  return entries;
}

bool LogFile::CommitLane(uint32_t lane) const {
  return platform::CommitPages(Lanes() + lane, sizeof(OwnedWriterLane)) &&
         platform::CommitPages(At<LaneOwner>(geometry_.ownersOffset) + lane, sizeof(LaneOwner));
}

// The id is stored last, with release, pairing with the reader's acquire
// load of it: a reader that finds it finds the name too. The id's first load
// and its clearing are relaxed: only the lane's own thread stores them, and
// a reader that finds 0 takes no name.
void LogFile::NoteLaneOwner(uint32_t lane, bool anew) const {
  LaneOwner* owner = At<LaneOwner>(geometry_.ownersOffset) + lane;
  if (!anew && owner->threadId.load(std::memory_order_relaxed) != 0) return;
  owner->threadId.store(0, std::memory_order_relaxed);
  platform::CurrentThreadName(owner->name, sizeof owner->name);
  owner->threadId.store(platform::CurrentThreadId(), std::memory_order_release);
}

}  // namespace quvane
