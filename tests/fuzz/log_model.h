// A reference model of the log engine: rings as vectors with a write index and
// a wrap count, the enable state, and the merged read, by the same rules as
// the engine (every read sends the writers back to the bank they were on and
// merges both banks).
#ifndef QUVANE_TESTS_FUZZ_LOG_MODEL_H
#define QUVANE_TESTS_FUZZ_LOG_MODEL_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "time_model.h"

namespace quvane::fuzz {

struct ModelEntry {
  uint64_t time = 0;
  uint32_t code = 0;
  uint32_t data = 0;
  bool operator==(const ModelEntry&) const = default;
};

struct ModelRing {
  uint32_t capacity = 0;
  uint32_t writeIndex = 0;
  uint32_t wrapCount = 0;
  std::vector<ModelEntry> slots;

  void Put(const ModelEntry& e) {
    uint32_t slot = writeIndex;
    if (slot >= capacity) {
      ++wrapCount;
      slot = 0;
    }
    writeIndex = slot + 1;
    slots[slot] = e;
  }
};

class LogModel {
 public:
  static constexpr uint32_t kInlineCapacity = 10;

  explicit LogModel(uint32_t processors) : n(processors), rings(2 * processors) {}

  // failing: the index, among the rings that need a new array, of the one
  // whose allocation fails (none when out of range).
  uint32_t Resize(uint32_t size, uint32_t failing) {
    enabled = 0;
    bool failed = false;
    uint32_t allocation = 0;
    for (ModelRing& ring : rings) {
      ring.writeIndex = 0;
      ring.wrapCount = 0;
      if (ring.capacity == size && !ring.slots.empty()) continue;
      uint32_t capacity = kInlineCapacity;
      if (size != 0) {
        if (allocation++ == failing) {
          failed = true;
        } else {
          capacity = size;
        }
      }
      ring.capacity = capacity;
      ring.slots.assign(capacity, ModelEntry{});
    }
    logSize = failed ? kInlineCapacity : size;
    return logSize;
  }

  void Apply(uint32_t value) { enabled = value; }
  void SetEnableCount(int32_t count) {
    enableCount = count;
    Apply(count != 0 ? enableLevel : 0);
  }
  void AddEnableCount(int32_t delta) {
    enableCount = static_cast<int32_t>(static_cast<uint32_t>(enableCount) + static_cast<uint32_t>(delta));
    Apply(enableCount > 0 ? enableLevel : 0);
  }
  void SetEnableLevel(uint32_t level) {
    enableLevel = level;
    Apply(level);
  }

  // A write of the engine: ring 0 of the writers' bank, while logging is on.
  void Write(const ModelEntry& e) {
    if (enabled != 0) rings[activeBank].Put(e);
  }
  // A writer bound to processor r of the writers' bank.
  void WriteToRing(uint32_t r, const ModelEntry& e) { rings[activeBank + r].Put(e); }

  // The merged read: the output, oldest first; room is *count on entry. Ring
  // r of both banks together give at most its capacity, the newest.
  std::vector<ModelEntry> Read(uint32_t room) {
    std::vector<uint32_t> remaining(2 * n), cursor(2 * n), ringLeft(n);
    uint64_t total = 0;
    for (uint32_t r = 0; r < n; ++r) {
      uint64_t held = 0;
      for (uint32_t side = 0; side < 2; ++side) {
        const uint32_t s = side * n + r;
        const ModelRing& ring = rings[s];
        remaining[s] = ring.wrapCount != 0 ? ring.capacity : ring.writeIndex;
        cursor[s] = ring.writeIndex != 0 ? ring.writeIndex - 1 : ring.capacity - 1;
        held += remaining[s];
      }
      ringLeft[r] = static_cast<uint32_t>(std::min<uint64_t>(held, rings[r].capacity));
      total += ringLeft[r];
    }
    const uint32_t count = room > total ? static_cast<uint32_t>(total) : room;
    std::vector<ModelEntry> out(count);
    for (uint32_t i = count; i-- > 0;) {
      uint32_t chosen = 2 * n;
      for (uint32_t r = 0; r < n; ++r) {
        for (uint32_t side = 0; side < 2; ++side) {
          const uint32_t s = side * n + r;
          if (remaining[s] == 0 || ringLeft[r] == 0) continue;
          const uint64_t t = rings[s].slots[cursor[s]].time;
          if (chosen == 2 * n || ModelLess(rings[chosen].slots[cursor[chosen]].time, t)) chosen = s;
        }
      }
      const ModelRing& ring = rings[chosen];
      const uint32_t r = chosen % n;
      out[i] = ring.slots[cursor[chosen]];
      out[i].code = (out[i].code & 0xFFFF00FFu) | (r << 8);
      --remaining[chosen];
      --ringLeft[r];
      cursor[chosen] = cursor[chosen] != 0 ? cursor[chosen] - 1 : ring.capacity - 1;
    }
    return out;
  }

  uint32_t n;
  std::vector<ModelRing> rings;
  uint32_t enabled = 0;
  int32_t enableCount = 0;
  uint32_t enableLevel = 1;
  uint32_t logSize = 0;
  uint32_t activeBank = 0;
};

}  // namespace quvane::fuzz

#endif
