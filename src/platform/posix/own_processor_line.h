// Raising the line of the caller's own processor in a restartable sequence
// (rseq): the kernel moves a thread that is preempted, migrated or given a
// signal between the sequence's first instruction and its store to the
// abort handler, which starts it over. So the load, the comparison and the
// store act as one step among the line's writers, every one of which runs on
// the line's processor: none can put back an older time, and none pays for a
// locked instruction. The store is a plain store, which the line's readers
// on other processors load relaxed: the line is one value read alone. glibc
// registers a sequence area for every thread (2.35 and later); a thread
// without one is refused.
#ifndef QUVANE_PLATFORM_POSIX_OWN_PROCESSOR_LINE_H
#define QUVANE_PLATFORM_POSIX_OWN_PROCESSOR_LINE_H

#include <atomic>
#include <cstdint>

#if __has_include(<sys/rseq.h>)
#include <sys/rseq.h>
#endif

namespace quvane::platform {

#if defined(RSEQ_SIG) && defined(__x86_64__)

static_assert(RSEQ_SIG == 0x53053053, "the abort handler's signature below is glibc's");

// Whether glibc registered the threads' sequence areas.
inline bool ProcessHasRestartableSequences() { return __rseq_size > 0; }

// Raises lines[processor] (lines 64 bytes apart) to ns unless it holds a later
// time; false, with nothing done, when the calling thread has no sequence
// area or its processor number is not below count.
inline bool RaiseOwnProcessorLine(std::atomic<uint64_t>* lines, uint32_t count, uint64_t ns) {
  // struct rseq: cpu_id at offset 4, rseq_cs at 8. The line is found from
  // the processor number read before the sequence, which only checks it, so
  // the number's load and the line's proceed at once. The descriptor names
  // the sequence [1, 2) and its abort handler 4, placed after the signature
  // the kernel checks. The thread's pointer to the descriptor is cleared
  // before the thread leaves: the kernel reads the descriptor at the
  // thread's next preemption, and a pointer into a library unloaded
  // meanwhile would get the process killed.
  // The area is addressed from the thread pointer in %fs, so no load of the
  // pointer itself precedes the processor number's.
  const ptrdiff_t area = __rseq_offset;
restart:
  uint32_t processor;
  asm volatile("movl %%fs:4(%1), %0" : "=r"(processor) : "r"(area));
  if (processor >= count) return false;
  std::atomic<uint64_t>* line = lines + uint64_t{processor} * (64 / sizeof *lines);
  asm goto(
      ".pushsection __rseq_cs, \"aw\"\n\t"
      ".balign 32\n\t"
      "3:\n\t"
      ".long 0x0, 0x0\n\t"
      ".quad 1f, (2f - 1f), 4f\n\t"
      ".popsection\n\t"
      "leaq 3b(%%rip), %%rax\n\t"
      "movq %%rax, %%fs:8(%[area])\n\t"
      "1:\n\t"
      "cmpl %[processor], %%fs:4(%[area])\n\t"
      "jne %l[restart]\n\t"
      "cmpq %[ns], (%[line])\n\t"
      "jae 2f\n\t"
      "movq %[ns], (%[line])\n\t"
      "2:\n\t"
      "movq $0, %%fs:8(%[area])\n\t"
      ".pushsection __rseq_failure, \"ax\"\n\t"
      ".byte 0x0f, 0xb9, 0x3d\n\t"
      ".long 0x53053053\n\t"
      "4:\n\t"
      "jmp %l[restart]\n\t"
      ".popsection\n\t"
      :
      : [area] "r"(area), [processor] "r"(processor), [line] "r"(line), [ns] "r"(ns)
      : "memory", "cc", "rax"
      : restart);
  return true;
}

#else

inline bool ProcessHasRestartableSequences() { return false; }
inline bool RaiseOwnProcessorLine(std::atomic<uint64_t>*, uint32_t, uint64_t) { return false; }

#endif

}  // namespace quvane::platform

#endif
