// The log engine's rings in a file mapped shared, laid out as
// log/log_file_layout.h says, so that a crash leaves them to a reader.
#ifndef QUVANE_LOG_LOG_FILE_H
#define QUVANE_LOG_LOG_FILE_H

#include <cstddef>
#include <cstdint>

#include "log/log_file_layout.h"
#include "platform/file_mapping.h"

namespace quvane {

class LogFile {
 public:
  // Makes the file at path new and lays it out for processorCount rings per
  // bank and slots of slotEntries entries, its header whole; null, with why,
  // when the file cannot be made, sized or mapped.
  static LogFile* Create(const char* path, uint32_t processorCount, uint32_t slotEntries,
                         platform::FileRefusal* why);
  // Unmaps the file (it stays on disk, entries and all) and frees this.
  void Close();

  CpuLog* Rings() const { return At<CpuLog>(geometry_.ringsOffset); }
  OwnedWriterLane* Lanes() const { return At<OwnedWriterLane>(geometry_.lanesOffset); }
  LogLossCounters* Counters() const { return At<LogLossCounters>(geometry_.countersOffset); }
  uint32_t SlotEntries() const { return slotEntries_; }
  // Whether p lies in the file's mapping.
  bool Holds(const void* p) const {
    const char* at = static_cast<const char*>(p);
    return at >= base_ && at < base_ + geometry_.fileBytes;
  }
  // The storage of ring (one of Rings() or of a lane in Lanes()) in its slot,
  // for count entries (at most SlotEntries()) of which the first committed
  // have their disk storage taken; null when the disk refuses it.
  LogEntry* Slot(const CpuLog* ring, uint32_t committed) const;
  // Readies lane's entry in Lanes() (and its owner's) to be stored to; false
  // when the disk refuses their storage.
  bool CommitLane(uint32_t lane) const;
  // Records the calling thread as the writer of lane, once CommitLane took
  // it: over an earlier one when anew (the lane was just added), else only
  // when the lane has none.
  void NoteLaneOwner(uint32_t lane, bool anew) const;

 private:
  LogFile(char* base, uint32_t processorCount, uint32_t slotEntries);
  template <typename T>
  T* At(uint64_t offset) const {
    return reinterpret_cast<T*>(base_ + offset);
  }

  char* base_;
  uint32_t processorCount_;
  uint32_t slotEntries_;
  LogFileGeometry geometry_;
};

}  // namespace quvane

#endif
