// The global time servo's state as a client sees it: the first four words
// that CopyState gives (all zero while no servo runs, as the state area is).
#ifndef QUVANE_CLOCK_SERVO_STATUS_WORDS_H
#define QUVANE_CLOCK_SERVO_STATUS_WORDS_H

#include <cmath>
#include <cstdint>

#include "clock/global_time_servo.h"

namespace quvane {

inline constexpr uint32_t kServoStatusWords = 4;
// Word 0: kServoMark in the low 16 bits while a servo runs, kServoLocked set
// when it is locked. Words 1 and 2: the rate and the slew in parts per
// billion (signed). Word 3: the forward steps so far.
inline constexpr uint32_t kServoMark = 0x5153;
inline constexpr uint32_t kServoLocked = 1u << 16;

inline void EncodeServoStatus(const ServoStatus& s, uint32_t words[kServoStatusWords]) {
  words[0] = kServoMark | (s.locked ? kServoLocked : 0);
  words[1] = static_cast<uint32_t>(static_cast<int32_t>(std::lround(s.ratePpm * 1000)));
  words[2] = static_cast<uint32_t>(static_cast<int32_t>(std::lround(s.slewPpm * 1000)));
  words[3] = s.steps;
}

// False when the words come from no running servo.
inline bool DecodeServoStatus(const uint32_t words[kServoStatusWords], ServoStatus* s) {
  if ((words[0] & 0xFFFF) != kServoMark) return false;
  s->locked = (words[0] & kServoLocked) != 0;
  s->ratePpm = static_cast<int32_t>(words[1]) / 1000.0;
  s->slewPpm = static_cast<int32_t>(words[2]) / 1000.0;
  s->steps = words[3];
  return true;
}

}  // namespace quvane

#endif
