/*
 * Maps a log file read-only in place and turns the rings in it into one time-ordered list of
 * entries. Open has to succeed first, since it sets the header, ring and lane pointers the other
 * methods read through. Rings then finds the storage of each ring and numbers the tracks as it
 * goes, and Merge takes that list and gives each entry a track that indexes Tracks. The pointers
 * in a FileRing point into the mapping, so they end with the reader.
 */
#include "log_file_reader.h"

#include <cstring>

#include "log/merge_source.h"
#include "platform/file_mapping.h"

using quvane::CpuLog;
using quvane::kMaxWriterLanes;
using quvane::LogEntry;
using quvane::LogFileHeader;

namespace {
// No track index reaches this value: tracks_ gains at most one element per source.
constexpr uint32_t kNoTrack = 0xFFFFFFFFu;
}  // namespace

// An Open that mapped the file but refused its header leaves base_ set, so that mapping is closed
// here too.
LogFileReader::~LogFileReader() {
  if (base_) quvane::platform::CloseFileForReading(base_, bytes_);
}

bool LogFileReader::Open(const std::string& path, std::string* error) {
  quvane::platform::FileRefusal why;
  base_ = quvane::platform::OpenFileForReading(path.c_str(), &bytes_, &why);
  // The assignment binds tighter than the comma, so the message is stored first and the value
  // returned is false.
  if (!base_) return *error = path + ": " + quvane::platform::FileRefusalText(why), false;
  header_ = static_cast<const LogFileHeader*>(base_);
  const LogFileHeader& h = *header_;
  // The size is tested first, so that a file shorter than a page is refused before its magic is
  // read.
  if (bytes_ < quvane::kLogFilePage || h.magic.load(std::memory_order_acquire) != quvane::kLogFileMagic) {
    return *error = path + ": not a quvane log file (or its writer died laying it out)", false;
  }
  // The structs are read in place through casts, so a size that differs from this build's would
  // shift the fields read after it.
  if (h.version != quvane::kLogFileVersion || h.headerBytes != sizeof(LogFileHeader) ||
      h.entryBytes != sizeof(LogEntry) || h.ringBytes != sizeof(CpuLog) || h.laneCount != kMaxWriterLanes) {
    return *error = path + ": a log file of format version " + std::to_string(h.version) +
                    ", or of another layout, which this reader does not read", false;
  }
  // The layout is computed anew from the two counts and each stored offset must equal it, because
  // the pointers below are built from the stored offsets. A file longer than its header says
  // passes; a shorter one does not. The bound of 0xFFFF lets a ring index fit the 16 bits above
  // the shift in Rings.
  const quvane::LogFileGeometry g = quvane::LogFileGeometry::Of(h.processorCount, h.slotEntries);
  if (h.processorCount == 0 || h.processorCount > 0xFFFF || g.fileBytes != h.fileBytes || h.fileBytes > bytes_ ||
      g.ringsOffset != h.ringsOffset || g.lanesOffset != h.lanesOffset || g.ownersOffset != h.ownersOffset ||
      g.countersOffset != h.countersOffset || g.slotsOffset != h.slotsOffset) {
    return *error = path + ": the header's geometry does not match the file (truncated or damaged)", false;
  }
  rings_ = reinterpret_cast<const CpuLog*>(static_cast<const char*>(base_) + h.ringsOffset);
  lanes_ = reinterpret_cast<const quvane::OwnedWriterLane*>(static_cast<const char*>(base_) + h.lanesOffset);
  // Sources number the lanes first, then the rings: ring 3 is source kMaxWriterLanes + 3.
  trackOfSource_.assign(kMaxWriterLanes + h.processorCount, kNoTrack);
  return true;
}

const quvane::LogLossCounters& LogFileReader::Counters() const {
  return *reinterpret_cast<const quvane::LogLossCounters*>(static_cast<const char*>(base_) + header_->countersOffset);
}

// A ring's entries word is the writer's address: the file offset is that
// less the writer's mapping base, and must leave the ring's whole storage
// inside the file.
const LogEntry* LogFileReader::EntriesOf(const CpuLog& ring) const {
  // With a mapping base of 0x10000, an address of 0x14000 gives offset 0x4000. An address below
  // the base wraps the subtraction, but is refused before the offset counts. The offset is held to
  // fileBytes before fileBytes - offset is formed, so that difference cannot wrap.
  const uint64_t address = reinterpret_cast<uintptr_t>(ring.entries.load(std::memory_order_relaxed));
  const uint64_t limit = ring.limit.load(std::memory_order_relaxed);
  const uint64_t offset = address - header_->mappingBase;
  const uint32_t capacity = ring.capacity.load(std::memory_order_relaxed);
  if (address == 0 || address < header_->mappingBase || offset % sizeof(LogEntry) != 0 ||
      offset > header_->fileBytes || limit * sizeof(LogEntry) > header_->fileBytes - offset || capacity > limit ||
      quvane::RingState::Unfold(ring.Published()).writeIndex > capacity) {
    return nullptr;
  }
  return reinterpret_cast<const LogEntry*>(static_cast<const char*>(base_) + offset);
}

// A track is made when its source is first found and reused afterwards, so both banks of a lane or
// ring share one. Ring tracks keep thread id 0, which the exporters take as no thread known.
uint32_t LogFileReader::TrackOf(uint32_t source) {
  if (trackOfSource_[source] != kNoTrack) return trackOfSource_[source];
  ExportTrack track{0, ""};
  if (source < kMaxWriterLanes) {
    const auto* owners =
        reinterpret_cast<const quvane::LaneOwner*>(static_cast<const char*>(base_) + header_->ownersOffset);
    const quvane::LaneOwner& owner = owners[source];
    track.threadId = owner.threadId.load(std::memory_order_acquire);
    // The name may fill its array with no terminator, so strnlen stops at the array's size.
    track.name = std::string(owner.name, strnlen(owner.name, sizeof owner.name));
    if (track.name.empty()) track.name = "lane " + std::to_string(source);
  } else {
    track.name = "ring " + std::to_string(source - kMaxWriterLanes);
  }
  trackOfSource_[source] = static_cast<uint32_t>(tracks_.size());
  tracks_.push_back(track);
  return trackOfSource_[source];
}

// Ring 0 of each bank is lane 0; a lane's rings are taken only where their
// storage is in the file (a lane never taken, or released, has none).
std::vector<FileRing> LogFileReader::Rings(uint32_t* outside) {
  const uint32_t n = header_->processorCount;
  std::vector<FileRing> rings;
  *outside = 0;
  // A ring without storage is passed over silently; one whose storage fails the checks of
  // EntriesOf is counted in outside.
  auto add = [&](const CpuLog& ring, uint32_t order, uint32_t r, uint32_t source, uint32_t bank) {
    if (ring.entries.load(std::memory_order_relaxed) == nullptr) return;
    const LogEntry* entries = EntriesOf(ring);
    if (!entries) {
      ++*outside;
      return;
    }
    rings.push_back(FileRing{&ring, entries, order, r, TrackOf(source), bank});
  };
  // Bank 1's rings follow the n rings of bank 0. The bank is the lowest bit of the order: lane 3
  // of bank 1 gets 7, ring 2 of bank 1 gets 0x20001. Lanes pass ring index 0, so Merge cuts them
  // together with ring 0.
  for (uint32_t side = 0; side < 2; ++side) {
    add(rings_[side * n], side, 0, 0, side);
    for (uint32_t k = 1; k < kMaxWriterLanes; ++k) add(lanes_[k].rings[side], k << 1 | side, 0, k, side);
    for (uint32_t r = 1; r < n; ++r) add(rings_[side * n + r], r << 16 | side, r, kMaxWriterLanes + r, side);
  }
  return rings;
}

// A ring grows only before its first lap, so a ring that wrapped has had
// its capacity since, and every lap wrote capacity entries.
RingCounts LogFileReader::CountsOf(const CpuLog& ring) {
  // The position is loaded once and both counts come from it, so they agree even while a writer
  // goes on. With capacity 1024, two wraps and write index 100, written is 2148; if 1024 are held,
  // 1124 were overwritten.
  const uint64_t published = ring.Published();
  const quvane::RingState state = quvane::RingState::Unfold(published);
  const uint64_t capacity = ring.capacity.load(std::memory_order_relaxed);
  RingCounts counts{};
  counts.written = uint64_t{state.wrapCount} * capacity + state.writeIndex;
  counts.held = ring.HeldAt(state);
  counts.overwritten = counts.written - counts.held;
  counts.torn = ring.claimed.load(std::memory_order_relaxed) != published;
  return counts;
}

std::vector<ExportEntry> LogFileReader::Merge(const std::vector<FileRing>& rings, const std::vector<uint64_t>* since,
                                              std::vector<uint64_t>* published, std::vector<uint64_t>* taken) const {
  const uint32_t n = header_->processorCount;
  const auto sources = static_cast<uint32_t>(rings.size());
  // Without since a group is a ring index, shared by its banks and, for index 0, the lanes; with
  // since each ring is its own group and no Cut is made. since must hold one position per ring, in
  // the order of rings.
  const uint32_t groups = since ? sources : n;
  std::vector<quvane::MergeSource> scratchSources(sources + 1);
  std::vector<quvane::MergeKey> keys(sources + 1);
  std::vector<uint32_t> tree(3 * quvane::TournamentLeaves(sources + 1));
  std::vector<uint64_t> groupLeft(groups + 1);
  quvane::RingMerge merge(
      quvane::MergeScratch{scratchSources.data(), keys.data(), tree.data(), groupLeft.data(), sources, groups});
  // published is zeroed before since is read below, so the two must not be the same vector.
  if (published) published->assign(sources, 0);
  for (uint32_t i = 0; i < sources; ++i) {
    const FileRing& r = rings[i];
    const uint64_t at = merge.Add(r.ring, r.entries, r.order, r.ringIndex, since ? i : r.ringIndex, i,
                                  since ? (*since)[i] : 0);
    if (published) (*published)[i] = at;
  }
  if (!since) {
    for (uint32_t r = 0; r < n; ++r) merge.Cut(r, rings_[r].limit.load(std::memory_order_relaxed));
  }
  const uint64_t held = merge.Held();
  // Held sizes the output arrays, capped at what the 32-bit count can hold. Run gets the count by
  // pointer, so entries is sized from it only afterwards.
  uint32_t count = held < 0xFFFFFFFFu ? static_cast<uint32_t>(held) : 0xFFFFFFFFu;
  std::vector<uint32_t> timeLo(count), timeHi(count), codes(count), data(count), source(count);
  merge.Run(&count, quvane::MergeOutput{timeLo.data(), timeHi.data(), codes.data(), data.data(), source.data()});
  std::vector<ExportEntry> entries(count);
  if (taken) taken->assign(sources, 0);
  for (uint32_t i = 0; i < count; ++i) {
    // A high word of 1 and a low word of 5 make 4294967301 ns. source[i] is the index given to
    // Add, hence a place in rings.
    entries[i] = ExportEntry{uint64_t{timeHi[i]} << 32 | timeLo[i], codes[i], data[i], rings[source[i]].track};
    if (taken) ++(*taken)[source[i]];
  }
  return entries;
}
