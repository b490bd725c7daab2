#include "log/merge_source.h"
#include "log/per_cpu_log_engine.h"
#include "log/write_records.h"

namespace quvane {

namespace {

struct MergeOutput {
  uint32_t* timeLo;
  uint32_t* timeHi;
  uint32_t* codes;
  uint32_t* data;
};

uint64_t OrderKey(const LogEntry& entry) {
  const uint32_t hi = entry.timeHi.load(std::memory_order_relaxed) + 1u;
  return (uint64_t{hi} << 32) | entry.timeLo.load(std::memory_order_relaxed);
}

// Whether a's next entry goes out before b's: the later time, or on equal
// times the lower ring (then lane). Bitwise, so a match takes no branch.
bool Before(const MergeKey& a, const MergeKey& b) {
  return (a.key > b.key) | ((a.key == b.key) & (a.order < b.order));
}

// Takes the source's next entry into element i and moves the source on.
void TakeInto(MergeSource& source, uint32_t i, const MergeOutput& out) {
  const LogEntry& entry = source.entries[source.cursor];
  out.timeLo[i] = entry.timeLo.load(std::memory_order_relaxed);
  out.timeHi[i] = entry.timeHi.load(std::memory_order_relaxed);
  out.codes[i] = (entry.code.load(std::memory_order_relaxed) & 0xFFFF00FFu) | source.ringBits;
  if (out.data) out.data[i] = entry.data.load(std::memory_order_relaxed);
  source.cursor = source.cursor != 0 ? source.cursor - 1 : source.capacity - 1;
  source.remaining -= 1;
}

// A tournament of losers over the sources: tree[p] (p = 1 ... leaves - 1)
// holds the source that lost the match at node p, tree[0] the winner, the
// source whose next entry goes out next. After the winner moves on only its
// path to the root is played again: one match per level, chosen without a
// branch. Leaves past the sources hold the spent source.
class Tournament {
 public:
  Tournament(const MergeKey* keys, uint32_t* tree, uint32_t* winners, uint32_t leaves, uint32_t spent)
      : keys_(keys), tree_(tree), winners_(winners), leaves_(leaves), spent_(spent) {}

  void Build(uint32_t sources) {
    for (uint32_t s = 0; s < leaves_; ++s) winners_[leaves_ + s] = s < sources ? s : spent_;
    for (uint32_t p = leaves_; p-- > 1;) {
      const uint32_t left = winners_[2 * p], right = winners_[2 * p + 1];
      const bool rightWins = Before(keys_[right], keys_[left]);
      winners_[p] = rightWins ? right : left;
      tree_[p] = rightWins ? left : right;
    }
    tree_[0] = winners_[1];
  }
  uint32_t Winner() const { return tree_[0]; }
  // Plays the winner's path again after its key changed. The path's losers
  // are known from the start, and the key that goes up is carried along, so
  // each level waits only for the match below it.
  void Replay() {
    uint32_t winner = tree_[0];
    MergeKey winnerKey = keys_[winner];
    for (uint32_t p = (leaves_ + winner) / 2; p >= 1; p /= 2) {
      const uint32_t held = tree_[p];
      const MergeKey heldKey = keys_[held];
      const bool heldWins = Before(heldKey, winnerKey);
      tree_[p] = heldWins ? winner : held;
      winner = heldWins ? held : winner;
      winnerKey.key = heldWins ? heldKey.key : winnerKey.key;
      winnerKey.order = heldWins ? heldKey.order : winnerKey.order;
    }
    tree_[0] = winner;
  }

 private:
  const MergeKey* keys_;
  uint32_t* tree_;
  uint32_t* winners_;
  uint32_t leaves_;
  uint32_t spent_;
};

}  // namespace

// Writers move to the spare bank while the read merges the newest entries of
// theirs, newest first from the last output element down: each step takes, of
// the rings' next entries, the one with the latest time (the lower ring on a
// tie). Ring 0 is its writers' lanes, merged the same way (the lower lane on a
// tie) and cut at ring 0's capacity. Rings with nothing to give are left out,
// a single ring left is copied straight, and a tournament of losers chooses
// among several.
// The writers return to their bank afterwards, whether or not the read
// returned anything, so entries that a read leaves behind stay readable.
void PerCpuLogEngine::ReadMerged(uint32_t* count, uint32_t* timeLo, uint32_t* timeHi, uint32_t* codes,
                                 uint32_t* data, void* /*reserved*/) {
  const uint32_t n = processorCount_;
  const uint32_t readBank = activeBank_.load(std::memory_order_relaxed);
  const uint32_t spareBank = readBank == 0 ? n : 0;
  const uint32_t readSide = readBank != 0 ? 1 : 0;
  const uint32_t lanesBeforeFlip = laneCount_.load(std::memory_order_acquire);

  // No read returns the spare bank's entries (the writers always come back),
  // so a late write of the last read may still store there while it is
  // emptied. Writes that chose the read bank end before it is read.
  for (uint32_t r = 1; r < n; ++r) logs_[spareBank + r].Reset();
  for (uint32_t k = 0; k < lanesBeforeFlip; ++k) {
    if (CpuLog* ring = LaneRing(1 - readSide, k)) ring->Reset();
  }
  activeBank_.store(spareBank, std::memory_order_seq_cst);
  WaitForWritesInProgress();
  // A write that chose the read bank just before the flip may have added its
  // lane after the first count: the merge takes every lane there is now.
  const uint32_t lanes = laneCount_.load(std::memory_order_acquire);

  uint32_t sourceCount = 0;
  auto add = [&](const CpuLog& ring, uint32_t order, uint32_t ringBits, bool ringZero) {
    const uint32_t held = ring.Held();
    if (held == 0) return 0u;
    const RingState state = ring.State();
    const uint32_t capacity = ring.capacity.load(std::memory_order_relaxed);
    MergeSource& source = mergeSources_[sourceCount];
    source.entries = ring.entries.load(std::memory_order_relaxed);
    source.cursor = state.writeIndex != 0 ? state.writeIndex - 1 : capacity - 1;
    source.remaining = held;
    source.capacity = capacity;
    source.ringBits = ringBits;
    source.ringZero = ringZero;
    mergeKeys_[sourceCount] = MergeKey{OrderKey(source.entries[source.cursor]), order};
    ++sourceCount;
    return held;
  };
  uint64_t ringZeroHeld = 0;
  for (uint32_t k = 0; k < lanes; ++k) {
    if (const CpuLog* ring = LaneRing(readSide, k)) ringZeroHeld += add(*ring, k, 0, true);
  }
  const uint32_t ringZeroCapacity = logs_[readBank].capacity.load(std::memory_order_relaxed);
  uint32_t ringZeroLeft = ringZeroHeld < ringZeroCapacity ? static_cast<uint32_t>(ringZeroHeld) : ringZeroCapacity;
  uint64_t total = ringZeroLeft;
  for (uint32_t r = 1; r < n; ++r) total += add(logs_[readBank + r], r << 16, (r & 0xFFu) << 8, false);
  if (*count > total) *count = static_cast<uint32_t>(total);

  const MergeOutput out{timeLo, timeHi, codes, data};
  const uint32_t spent = MergeSourceCapacity();
  mergeKeys_[spent] = MergeKey{0, kSpentOrder};
  const uint32_t leaves = TournamentLeaves(sourceCount);
  Tournament tournament(mergeKeys_, mergeTree_, mergeTree_ + leaves, leaves, spent);
  tournament.Build(sourceCount);
  uint32_t live = sourceCount;
  for (uint32_t i = *count; i-- > 0;) {
    const uint32_t winner = tournament.Winner();
    MergeSource& source = mergeSources_[winner];
    if (live == 1) {
      for (uint32_t j = i + 1; j-- > 0;) TakeInto(source, j, out);
      break;
    }
    TakeInto(source, i, out);
    if (source.ringZero && --ringZeroLeft == 0) {
      // Ring 0 gave its capacity: its lanes are spent, whatever they hold.
      for (uint32_t k = 0; k < sourceCount; ++k) {
        if (mergeSources_[k].ringZero && mergeKeys_[k].order != kSpentOrder) {
          mergeKeys_[k] = mergeKeys_[spent];
          --live;
        }
      }
      tournament.Build(sourceCount);
      continue;
    }
    if (source.remaining == 0) {
      mergeKeys_[winner] = mergeKeys_[spent];
      --live;
    } else {
      mergeKeys_[winner].key = OrderKey(source.entries[source.cursor]);
    }
    tournament.Replay();
  }
  activeBank_.store(readBank, std::memory_order_seq_cst);
}

void PerCpuLogEngine::ReadMergedNoData(uint32_t* count, uint32_t* timeLo, uint32_t* timeHi, uint32_t* codes,
                                       void* reserved) {
  this->ReadMerged(count, timeLo, timeHi, codes, nullptr, reserved);
}

}  // namespace quvane
