/* Split 64-bit time value: every time, duration, frequency and offset of quvane. */
#ifndef QUVANE_TIME64_H
#define QUVANE_TIME64_H

#include <stdint.h>

/* Laid out exactly like a little-endian uint64_t: low word first. */
typedef struct Time64 {
  uint32_t lo;
  uint32_t hi;
} Time64;

/* The largest value in the time ordering; stands for "no time set". */
#define QUVANE_TIME_NEVER_HI 0xFFFFFFFEu
#define QUVANE_TIME_NEVER_LO 0xFFFFFFFFu

#ifdef __cplusplus
inline constexpr Time64 kTimeNever = {QUVANE_TIME_NEVER_LO, QUVANE_TIME_NEVER_HI};
static_assert(sizeof(Time64) == 8, "Time64 must be the 8 bytes of a uint64_t");
#endif

#endif
