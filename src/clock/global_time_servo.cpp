#include "clock/global_time_servo.h"

#include <algorithm>
#include <cmath>

namespace quvane {

namespace {

constexpr double kTwo64 = 18446744073709551616.0;
// How much of a consistent interval's rate enters the estimate.
constexpr double kRateGain = 0.1;

int64_t ToFraction(double rate) { return static_cast<int64_t>(std::llround(rate * kTwo64)); }

// The segment's offset at localNs rounded up, not down: a segment that
// continues from there at the same rate is then nowhere below this one.
uint64_t OffsetAtRoundedUp(const OffsetSegment& s, uint64_t localNs) {
  const auto d = static_cast<int64_t>(localNs - s.rates.anchorNs);
  const int64_t rate = d < 0 ? s.rates.before : s.rates.after;
  return s.offset - static_cast<uint64_t>(SignedMultiplyHigh(-rate, d));
}

}  // namespace

int64_t GlobalTimeServo::ErrorAt(const ReferenceSample& s) const {
  return static_cast<int64_t>(static_cast<uint64_t>(s.referenceNs) - (s.localNs + OffsetAt(segment_, s.localNs)));
}

ServoDecision GlobalTimeServo::Publish(uint64_t localNs, double rate, uint64_t step) {
  const uint64_t anchor = localNs + kAnchorLeadNs;
  OffsetSegment next;
  next.offset = OffsetAtRoundedUp(segment_, anchor) + step;
  next.rates = OffsetRates{anchor, segment_.rates.after, ToFraction(rate)};
  segment_ = next;
  ServoDecision d;
  d.publish = true;
  d.step = step != 0;
  d.segment = next;
  return d;
}

ServoDecision GlobalTimeServo::FreeRun(uint64_t localNs) {
  status_.locked = false;
  status_.slewPpm = 0;
  const double rate = rateKnown_ ? rate_ : 0;
  if (segment_.rates.after == ToFraction(rate) || localNs < segment_.rates.anchorNs) return ServoDecision{};
  return Publish(localNs, rate, 0);
}

// Forward beyond the bound (any forward error at the first lock): one step.
// Otherwise a slew at the bounded rate.
ServoDecision GlobalTimeServo::Steer(const ReferenceSample& s) {
  const int64_t error = ErrorAt(s);
  status_.errorNs = error;
  const bool firstLock = !started_;
  started_ = true;
  if (error > 0 && (firstLock || static_cast<uint64_t>(error) > settings_.stepBoundNs)) {
    ++status_.steps;
    status_.slewPpm = 0;
    return Publish(s.localNs, rate_, static_cast<uint64_t>(error));
  }
  const double slew = settings_.slewPpm * 1e-6;
  const double correction = std::clamp(static_cast<double>(error) / kCorrectionTimeNs, -slew, slew);
  status_.slewPpm = correction * 1e6;
  return Publish(s.localNs, rate_ + correction, 0);
}

ServoDecision GlobalTimeServo::Unreadable(uint64_t localNs) {
  havePrevious_ = false;
  jumpSeen_ = false;
  return FreeRun(localNs);
}

ServoDecision GlobalTimeServo::Update(const ReferenceSample& s) {
  // A new rate waits for the last one's anchor, so each segment continues
  // the one before it (samples closer than the lead are only noted).
  if (s.localNs < segment_.rates.anchorNs) return ServoDecision{};
  if (!started_) {
    previous_ = s;
    havePrevious_ = true;
    return Steer(s);
  }
  if (!havePrevious_) {
    // Back after an unreadable spell: a step if the bound says so, else the
    // next interval shows whether the reference is consistent.
    previous_ = s;
    havePrevious_ = true;
    status_.errorNs = ErrorAt(s);
    return status_.errorNs > 0 && static_cast<uint64_t>(status_.errorNs) > settings_.stepBoundNs ? Steer(s)
                                                                                                  : ServoDecision{};
  }
  const double elapsed = static_cast<double>(s.localNs - previous_.localNs);
  const double measured =
      static_cast<double>(s.referenceNs - previous_.referenceNs) / elapsed - 1.0;
  const double tolerance = kRateTolerance + 2.0 * static_cast<double>(s.widthNs + previous_.widthNs) / elapsed;
  previous_ = s;
  const bool plausible = std::fabs(measured) < kMaxRate;
  if (rateKnown_ && std::fabs(measured - rate_) <= tolerance) {
    // On the estimate; after a held jump, the reference stepped.
    if (!jumpSeen_) rate_ += kRateGain * (measured - rate_);
    jumpSeen_ = false;
  } else if (plausible && (!rateKnown_ || (jumpSeen_ && std::fabs(measured - candidateRate_) <= tolerance))) {
    // The first rate, or a new rate that held for two intervals.
    rate_ = measured;
    rateKnown_ = true;
    jumpSeen_ = false;
  } else if (!jumpSeen_) {
    jumpSeen_ = true;
    candidateRate_ = measured;
    return ServoDecision{};  // held: the next interval says what this was
  } else {
    candidateRate_ = measured;
    return FreeRun(s.localNs);
  }
  status_.locked = true;
  status_.ratePpm = rate_ * 1e6;
  return Steer(s);
}

}  // namespace quvane
