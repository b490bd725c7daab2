// Perfetto's protobuf trace: a Trace message, that is a stream of
// TracePackets. The process is a process track; each track of the log a
// thread track (or, with no thread known, a named track of the process) with
// a counter track beside it that holds the entries' data; each entry an
// instant event on its track, named by its code, its datum the counter's
// value at that instant.
//
// Each track writes a packet sequence of its own, so that the sequence's
// defaults (TracePacketDefaults) name the event's track and counter, its
// event names are interned (InternedData, name_iid) and its timestamps are
// deltas on an incremental clock of the sequence, which a clock snapshot
// ties to the trace clock at the track's first entry. An entry's packet is
// then 14 bytes besides its time step and datum as varints: at most 24 while
// a track's entries come less than 2^35 ns (34 s) apart and it has used
// fewer than 128 codes, of fewer than 128 tracks. A time that steps back on
// its track is written whole, on the trace clock, leaving the incremental
// clock where it was: Perfetto's clocks only move forward.
#include <unordered_map>

#include "chrome_trace.h"
#include "log_export_formats.h"
#include "proto_wire.h"

namespace {

// Field numbers of the messages the trace uses, as Perfetto's trace protos
// define them.
namespace trace {
constexpr uint32_t kPacket = 1;
}
namespace trace_packet {
constexpr uint32_t kClockSnapshot = 6, kTimestamp = 8, kSequenceId = 10, kTrackEvent = 11, kInternedData = 12,
                   kSequenceFlags = 13, kTimestampClockId = 58, kDefaults = 59, kTrackDescriptor = 60;
// sequence_flags
constexpr uint64_t kIncrementalStateCleared = 1, kNeedsIncrementalState = 2;
}  // namespace trace_packet
namespace clock_snapshot {
constexpr uint32_t kClocks = 1;
constexpr uint32_t kClockId = 1, kClockTimestamp = 2, kClockIsIncremental = 3;  // of ClockSnapshot.Clock
}  // namespace clock_snapshot
namespace packet_defaults {
constexpr uint32_t kTrackEventDefaults = 11, kTimestampClockId = 58;
}
namespace track_event {  // TrackEvent, and TrackEventDefaults with the same numbers
constexpr uint32_t kType = 9, kNameIid = 10, kTrackUuid = 11, kExtraCounterValues = 12, kExtraCounterTrackUuids = 31;
constexpr uint64_t kTypeInstant = 3;
}  // namespace track_event
namespace interned_data {
constexpr uint32_t kEventNames = 2;
constexpr uint32_t kIid = 1, kName = 2;  // of EventName
}  // namespace interned_data
namespace track_descriptor {
constexpr uint32_t kUuid = 1, kName = 2, kProcess = 3, kThread = 4, kParentUuid = 5, kCounter = 8, kDescription = 14;
constexpr uint32_t kProcessPid = 1;                            // of ProcessDescriptor
constexpr uint32_t kThreadPid = 1, kThreadTid = 2, kThreadName = 5;  // of ThreadDescriptor
}  // namespace track_descriptor

// The trace's own clock, and the clock id each sequence gives its incremental clock.
constexpr uint64_t kBootTimeClock = 6;
constexpr uint64_t kSequenceClock = 64;

// Track uuids: the process's in the upper half, so that the exports of
// several processes can be opened together; never 0, the trace-global track.
enum class TrackKind : uint64_t { kProcess = 1, kThread = 2, kCounter = 3 };
uint64_t TrackUuid(uint32_t pid, TrackKind kind, size_t track = 0) {
  return uint64_t{pid} << 32 | uint64_t{track} << 2 | static_cast<uint64_t>(kind);
}

std::string Clock(uint64_t id, uint64_t timeNs, bool incremental) {
  std::string clock;
  PutVarintField(clock, clock_snapshot::kClockId, id);
  PutVarintField(clock, clock_snapshot::kClockTimestamp, timeNs);
  if (incremental) PutVarintField(clock, clock_snapshot::kClockIsIncremental, 1);
  return clock;
}

class PerfettoWriter {
 public:
  PerfettoWriter(const ExportInput& in, ExportSink& sink) : in_(in), sink_(sink), sequences_(in.tracks.size()) {}

  void Descriptors() {
    using namespace track_descriptor;
    std::string process, track;
    PutVarintField(process, kProcessPid, in_.pid);
    PutVarintField(track, kUuid, TrackUuid(in_.pid, TrackKind::kProcess));
    PutBytesField(track, kProcess, process);
    std::string description;
    for (size_t i = 0; i < in_.comments.size(); ++i) description += (i == 0 ? "" : "\n") + in_.comments[i];
    if (!description.empty()) PutBytesField(track, kDescription, ValidUtf8(description));
    Descriptor(track);
    for (size_t i = 0; i < in_.tracks.size(); ++i) {
      const ExportTrack& t = in_.tracks[i];
      const std::string name = ValidUtf8(t.name);
      track.clear();
      PutVarintField(track, kUuid, TrackUuid(in_.pid, TrackKind::kThread, i));
      if (t.threadId != 0) {
        std::string thread;
        PutVarintField(thread, kThreadPid, in_.pid);
        PutVarintField(thread, kThreadTid, t.threadId);
        PutBytesField(thread, kThreadName, name);
        PutBytesField(track, kThread, thread);
      } else {
        PutVarintField(track, kParentUuid, TrackUuid(in_.pid, TrackKind::kProcess));
        PutBytesField(track, kName, name);
      }
      Descriptor(track);
      track.clear();
      PutVarintField(track, kUuid, TrackUuid(in_.pid, TrackKind::kCounter, i));
      PutVarintField(track, kParentUuid, TrackUuid(in_.pid, TrackKind::kThread, i));
      PutBytesField(track, kName, name + " data");
      PutBytesField(track, kCounter, "");
      Descriptor(track);
    }
  }

  void Entry(const ExportEntry& e) {
    using namespace trace_packet;
    Sequence& s = sequences_[e.track];
    if (!s.started) Start(e.track, e.timeNs);
    packet_.clear();
    if (e.timeNs >= s.clockNs) {
      PutVarintField(packet_, kTimestamp, e.timeNs - s.clockNs);
      s.clockNs = e.timeNs;
    } else {
      PutVarintField(packet_, kTimestamp, e.timeNs);
      PutVarintField(packet_, kTimestampClockId, kBootTimeClock);
    }
    PutVarintField(packet_, kSequenceId, SequenceId(e.track));
    PutVarintField(packet_, kSequenceFlags, kNeedsIncrementalState);
    const auto [known, added] = s.nameIids.try_emplace(e.code, s.nameIids.size() + 1);
    const uint64_t iid = known->second;
    if (added) {
      std::string name, interned;
      PutVarintField(name, interned_data::kIid, iid);
      PutBytesField(name, interned_data::kName, ValidUtf8(in_.names.Name(e.code)));
      PutBytesField(interned, interned_data::kEventNames, name);
      PutBytesField(packet_, kInternedData, interned);
    }
    event_.clear();
    PutVarintField(event_, track_event::kType, track_event::kTypeInstant);
    PutVarintField(event_, track_event::kNameIid, iid);
    PutVarintField(event_, track_event::kExtraCounterValues, e.data);
    PutBytesField(packet_, kTrackEvent, event_);
    Packet(packet_);
  }

 private:
  struct Sequence {
    bool started = false;
    uint64_t clockNs = 0;  // the incremental clock's value: the time of the track's last entry
    std::unordered_map<uint32_t, uint64_t> nameIids;
  };

  static uint64_t SequenceId(uint32_t track) { return uint64_t{track} + 1; }

  void Packet(const std::string& body) {
    PutBytesField(sink_.Buffer(), trace::kPacket, body);
    sink_.MaybeFlush();
  }

  void Descriptor(const std::string& track) {
    std::string body;
    PutBytesField(body, trace_packet::kTrackDescriptor, track);
    Packet(body);
  }

  // The track's sequence begins at its first entry: a clock snapshot that
  // sets the incremental clock to the trace clock's value there, and the
  // defaults that put its events on the track's clock, track and counter.
  void Start(uint32_t track, uint64_t timeNs) {
    using namespace trace_packet;
    std::string snapshot, eventDefaults, defaults, body;
    PutBytesField(snapshot, clock_snapshot::kClocks, Clock(kBootTimeClock, timeNs, false));
    PutBytesField(snapshot, clock_snapshot::kClocks, Clock(kSequenceClock, timeNs, true));
    PutVarintField(eventDefaults, track_event::kTrackUuid, TrackUuid(in_.pid, TrackKind::kThread, track));
    PutVarintField(eventDefaults, track_event::kExtraCounterTrackUuids, TrackUuid(in_.pid, TrackKind::kCounter, track));
    PutVarintField(defaults, packet_defaults::kTimestampClockId, kSequenceClock);
    PutBytesField(defaults, packet_defaults::kTrackEventDefaults, eventDefaults);
    PutVarintField(body, kTimestamp, timeNs);
    PutVarintField(body, kTimestampClockId, kBootTimeClock);
    PutVarintField(body, kSequenceId, SequenceId(track));
    PutVarintField(body, kSequenceFlags, kIncrementalStateCleared | kNeedsIncrementalState);
    PutBytesField(body, kClockSnapshot, snapshot);
    PutBytesField(body, kDefaults, defaults);
    Packet(body);
    Sequence& s = sequences_[track];
    s.started = true;
    s.clockNs = timeNs;
  }

  const ExportInput& in_;
  ExportSink& sink_;
  std::vector<Sequence> sequences_;
  std::string packet_, event_;  // reused by every entry
};

}  // namespace

void WritePerfettoExport(const ExportInput& in, ExportSink& sink) {
  PerfettoWriter writer(in, sink);
  writer.Descriptors();
  for (const ExportEntry& e : in.entries) writer.Entry(e);
}
