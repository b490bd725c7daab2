// The servo that steers global time to a reference clock: from bracketed
// samples of the reference against local time it estimates the reference's
// rate and the error of global time, and gives the offset segment that
// corrects it (clock/offset_segment.h). In the usual terms: a frequency-locked
// loop (the rate estimate) with a proportional, slew-limited phase correction. It reads no clock itself, so a test
// drives it with any reference it makes up.
//
// How it steers:
//  - Global time follows the reference's rate (the frequency estimate) plus a
//    correction of error / kCorrectionTimeNs, never more than slewPpm either
//    way, so corrections are slews and global time never steps back.
//  - The first sample, and later an error ahead of global time by more than
//    stepBoundNs, step global time forward once, to the reference. An error
//    behind it, of any size (an inserted leap second, a clock set back), is
//    slewed: global time never steps back, and it goes on meaning the
//    reference's time scale rather than being given up.
//  - The reference's rate over each interval is checked against the
//    estimate. One interval off it is held as a possible jump; the next
//    interval says what it was: back on the estimate (the reference
//    stepped: its error is then corrected by the rules above), or on the
//    same new rate (the reference changed rate: adopted), or neither (the
//    reference jumps wildly: unlocked). An unreadable reference unlocks too.
//    Unlocked, global time runs on at the estimated rate, without
//    correction, until the reference is consistent again.
//  - A new rate takes effect kAnchorLeadNs after its sample: global reads
//    that ran on the old segment until then agree with the new one, so a
//    reader never sees time go back across the change (a writer stalled for
//    longer than the lead between its sample and its publication is the
//    only way round that).
#ifndef QUVANE_CLOCK_GLOBAL_TIME_SERVO_H
#define QUVANE_CLOCK_GLOBAL_TIME_SERVO_H

#include <cstdint>

#include "clock/offset_segment.h"

namespace quvane {

struct ServoSettings {
  uint32_t slewPpm = 500;
  uint64_t stepBoundNs = 1000000000;
};

// One reference read bracketed between two local reads: the local time
// halfway, the reference's time, and the bracket's width.
struct ReferenceSample {
  uint64_t localNs;
  int64_t referenceNs;
  uint64_t widthNs;
};

struct ServoDecision {
  bool publish = false;  // segment is new
  bool step = false;     // ... and moves global time forward at once
  OffsetSegment segment;
};

struct ServoStatus {
  bool locked = false;
  double ratePpm = 0;        // the reference's rate against local time, less one
  double slewPpm = 0;        // the correction in progress
  int64_t errorNs = 0;       // reference less global time at the last sample
  uint32_t steps = 0;        // forward steps so far
};

class GlobalTimeServo {
 public:
  // The new rate's delay after its sample; samples come further apart.
  static constexpr uint64_t kAnchorLeadNs = 10000000;
  static constexpr uint64_t kCorrectionTimeNs = 1000000000;
  // The reference's rate against local time that the servo believes at most.
  static constexpr double kMaxRate = 1e-3;
  // The rate tolerance between two intervals, before the brackets' widths.
  static constexpr double kRateTolerance = 20e-6;

  explicit GlobalTimeServo(ServoSettings settings) : settings_(settings) {}

  // The next sample; or, at local time localNs, none: the reference could
  // not be read.
  ServoDecision Update(const ReferenceSample& sample);
  ServoDecision Unreadable(uint64_t localNs);
  // The segment as last decided: the servo's part of the global offset.
  const OffsetSegment& Segment() const { return segment_; }
  ServoStatus Status() const { return status_; }

 private:
  ServoDecision Steer(const ReferenceSample& s);
  ServoDecision FreeRun(uint64_t localNs);
  // A segment from the current one: rate from kAnchorLeadNs after localNs,
  // plus step at once.
  ServoDecision Publish(uint64_t localNs, double rate, uint64_t step);
  int64_t ErrorAt(const ReferenceSample& s) const;

  ServoSettings settings_;
  OffsetSegment segment_;
  ServoStatus status_;
  bool started_ = false;
  bool havePrevious_ = false;
  ReferenceSample previous_{};
  bool rateKnown_ = false;
  double rate_ = 0;
  bool jumpSeen_ = false;
  double candidateRate_ = 0;
};

}  // namespace quvane

#endif
