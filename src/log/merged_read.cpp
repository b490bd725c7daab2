#include <algorithm>
#include <cstring>

#include "log/cpu_log.h"
#include "log/merge_source.h"
#include "log/per_cpu_log_engine.h"

namespace quvane {

std::atomic<uint32_t> gMergeScanMost{kMergeScanMost};

namespace {

// The entry words' acquire loads here and in TakeInto and TakeRun pair with
// the release stores of CpuLog::Store: a word of a new entry carries its
// claim, which the read loads after them (StillTrusted, StillHeld).
uint64_t OrderKey(const LogEntry& entry) {
  const uint32_t hi = entry.timeHi.load(std::memory_order_acquire) + 1u;
  return (uint64_t{hi} << 32) | entry.timeLo.load(std::memory_order_acquire);
}

// Whether a's next entry goes out before b's: the later time, or on equal
// times the lower ring (then lane). Bitwise, so a match takes no branch.
bool Before(const MergeKey& a, const MergeKey& b) {
  return (a.key > b.key) | ((a.key == b.key) & (a.order < b.order));
}

// Whether the entries the read takes from the source are still the ring's:
// no write has claimed the slot of the next since the read took the ring
// (the common case, no write since), or none has reached it. claimed is
// relaxed: the acquire loads of the entry's words before it carry the claim.
bool StillTrusted(const MergeSource& source) {
  return source.cpuLog->claimed.load(std::memory_order_relaxed) == source.published ||
         source.taken < source.cpuLog->StillHeld(source.published);
}

// Takes the source's next entry into element i and moves the source on;
// false, with the source left as it was, when a write has claimed the
// entry's slot since the read took the ring: that entry and every older one
// of the ring have left it (or are leaving it).
inline bool TakeInto [[gnu::always_inline]] (MergeSource& source, uint32_t i, const MergeOutput& out) {
  const LogEntry& entry = source.entries[source.cursor];
  out.timeLo[i] = entry.timeLo.load(std::memory_order_acquire);
  out.timeHi[i] = entry.timeHi.load(std::memory_order_acquire);
  out.codes[i] = (entry.code.load(std::memory_order_acquire) & 0xFFFF00FFu) | source.ringBits;
  if (out.data) out.data[i] = entry.data.load(std::memory_order_acquire);
  if (out.tracks) out.tracks[i] = source.track;
  if (!StillTrusted(source)) [[unlikely]] return false;
  source.cursor = source.cursor != 0 ? source.cursor - 1 : source.capacity - 1;
  source.taken += 1;
  source.remaining -= 1;
  return true;
}

// Takes up to count of the source's next entries into elements top, top - 1,
// ... without a match between them, and checks once, after all of them, how
// many its ring still held; returns that many, the newest.
uint32_t TakeRun(MergeSource& source, uint32_t top, uint32_t count, const MergeOutput& out) {
  const uint32_t first = source.taken;
  // Kept in registers: a store into the output could otherwise be the source's own words.
  const LogEntry* const entries = source.entries;
  const uint32_t ringBits = source.ringBits, last = source.capacity - 1;
  uint32_t* const timeLo = out.timeLo;
  uint32_t* const timeHi = out.timeHi;
  uint32_t* const codes = out.codes;
  uint32_t* const data = out.data;
  uint32_t cursor = source.cursor;
  for (uint32_t j = 0; j < count; ++j) {
    const LogEntry& entry = entries[cursor];
    timeLo[top - j] = entry.timeLo.load(std::memory_order_acquire);
    timeHi[top - j] = entry.timeHi.load(std::memory_order_acquire);
    codes[top - j] = (entry.code.load(std::memory_order_acquire) & 0xFFFF00FFu) | ringBits;
    if (data) data[top - j] = entry.data.load(std::memory_order_acquire);
    cursor = cursor != 0 ? cursor - 1 : last;
  }
  source.cursor = cursor;
  if (out.tracks) std::fill(out.tracks + (top + 1 - count), out.tracks + top + 1, source.track);
  const uint32_t held = source.cpuLog->StillHeld(source.published);
  return held <= first ? 0 : (held - first < count ? held - first : count);
}

// Moves the placed elements from ... from + placed - 1 down to 0 ... placed - 1.
void MoveDown(const MergeOutput& out, uint32_t from, uint32_t placed) {
  for (uint32_t* array : {out.timeLo, out.timeHi, out.codes, out.data, out.tracks}) {
    if (array) std::memmove(array, array + from, std::size_t{placed} * sizeof(uint32_t));
  }
}

// A tournament of losers (a loser tree) over the sources: tree[p] (p = 1 ... leaves - 1)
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

// The source of the next entry among sources 0 ... count - 1 (count at least
// 1), by one pass that carries the best key along.
uint32_t ScanWinner(const MergeKey* keys, uint32_t count) {
  uint32_t winner = 0;
  MergeKey best = keys[0];
  for (uint32_t k = 1; k < count; ++k) {
    const MergeKey key = keys[k];
    const bool wins = Before(key, best);
    winner = wins ? k : winner;
    best.key = wins ? key.key : best.key;
    best.order = wins ? key.order : best.order;
  }
  return winner;
}

// The read's scratch and the state of one merge: the sources with their
// keys, the entries each ring index may still give, the sources with entries
// left, and the elements still to fill (unfilled ... count - 1 are placed).
class Merge {
 public:
  Merge(MergeSource* sources, MergeKey* keys, uint64_t* ringLeft, uint32_t sourceCount, uint32_t count,
        const MergeOutput& out)
      : sources_(sources), keys_(keys), ringLeft_(ringLeft), count_(sourceCount), live_(sourceCount),
        unfilled_(count), out_(out) {}

  // Merges by the tournament while more than scanMost sources have entries
  // left, then by the scan, and copies the last source straight; returns the
  // elements left unfilled below the placed ones.
  uint32_t Run(uint32_t* tree, uint32_t spent, uint32_t scanMost) {
    if (live_ > scanMost) ByTournament(tree, spent, scanMost);
    if (live_ > 1) ByScan();
    if (live_ == 1 && unfilled_ > 0) {
      MergeSource& source = sources_[FirstLive()];
      const uint32_t left = static_cast<uint32_t>(ringLeft_[source.group]);
      const uint32_t run = unfilled_ < source.remaining ? unfilled_ : source.remaining;
      unfilled_ -= TakeRun(source, unfilled_ - 1, run < left ? run : left, out_);
    }
    return unfilled_;
  }

 private:
  // What a source's turn left of it.
  enum class Turn { kGoesOn, kSpent, kRingSpent };

  // Takes the next entry of source s, the winner, into the lowest unfilled
  // element. When the ring index gave its capacity, or a write reached the
  // entry it was to give next, what its banks (and lanes) hold further back
  // may stand behind lost entries: they are spent, whatever they hold.
  [[gnu::always_inline]] Turn TakeTurn(uint32_t s) {
    MergeSource& source = sources_[s];
    if (!TakeInto(source, unfilled_ - 1, out_)) return Turn::kRingSpent;
    --unfilled_;
    if (--ringLeft_[source.group] == 0) return Turn::kRingSpent;
    if (source.remaining == 0) return Turn::kSpent;
    keys_[s].key = OrderKey(source.entries[source.cursor]);
    return Turn::kGoesOn;
  }
  void Spend(uint32_t s) {
    keys_[s] = MergeKey{0, kSpentOrder};
    --live_;
  }
  void SpendRingOf(uint32_t s) {
    const uint32_t group = sources_[s].group;
    for (uint32_t k = 0; k < count_; ++k) {
      if (sources_[k].group == group && keys_[k].order != kSpentOrder) Spend(k);
    }
  }
  void EndTurn(Turn turn, uint32_t s) {
    if (turn == Turn::kSpent) Spend(s);
    if (turn == Turn::kRingSpent) SpendRingOf(s);
  }
  uint32_t FirstLive() const {
    uint32_t s = 0;
    while (keys_[s].order == kSpentOrder) ++s;
    return s;
  }

  void ByTournament(uint32_t* tree, uint32_t spent, uint32_t scanMost) {
    keys_[spent] = MergeKey{0, kSpentOrder};
    const uint32_t leaves = TournamentLeaves(count_);
    Tournament tournament(keys_, tree, tree + leaves, leaves, spent);
    tournament.Build(count_);
    while (unfilled_ > 0 && live_ > scanMost) {
      const uint32_t winner = tournament.Winner();
      const Turn turn = TakeTurn(winner);
      EndTurn(turn, winner);
      if (turn == Turn::kRingSpent) {
        tournament.Build(count_);
      } else {
        tournament.Replay();
      }
    }
  }

  // The scan runs over the sources with entries left, moved to the front.
  void ByScan() {
    Compact();
    while (unfilled_ > 0 && live_ > 1) {
      const uint32_t winner = ScanWinner(keys_, count_);
      const Turn turn = TakeTurn(winner);
      if (turn != Turn::kGoesOn) {
        EndTurn(turn, winner);
        Compact();
      }
    }
  }
  void Compact() {
    uint32_t kept = 0;
    for (uint32_t k = 0; k < count_; ++k) {
      if (keys_[k].order == kSpentOrder) continue;
      keys_[kept] = keys_[k];
      sources_[kept] = sources_[k];
      ++kept;
    }
    count_ = kept;
  }

  MergeSource* sources_;
  MergeKey* keys_;
  uint64_t* ringLeft_;
  uint32_t count_;  // sources in the arrays, spent ones included
  uint32_t live_;   // sources with entries left
  uint32_t unfilled_;
  const MergeOutput& out_;
};

}  // namespace

RingMerge::RingMerge(const MergeScratch& scratch) : scratch_(scratch) {
  for (uint32_t g = 0; g < scratch_.groups; ++g) scratch_.groupLeft[g] = 0;
}

// The position's acquire load (Published) pairs with CpuLog::Store's release
// store; capacity is relaxed for CpuLog::Grow's reason.
uint64_t RingMerge::Add(const CpuLog* ring, const LogEntry* entries, uint32_t order, uint32_t ringIndex,
                        uint32_t group, uint32_t track, uint64_t since) {
  const uint64_t published = ring->Published();
  const RingState state = RingState::Unfold(published);
  uint32_t held = ring->HeldAt(state);
  if (since != 0) {
    const uint64_t fresh = ring->WrittenBetween(since, published);
    if (fresh < held) held = static_cast<uint32_t>(fresh);
  }
  if (held == 0 || sourceCount_ == scratch_.sourceCapacity) return published;
  const uint32_t capacity = ring->capacity.load(std::memory_order_relaxed);
  MergeSource& source = scratch_.sources[sourceCount_];
  source.cpuLog = ring;
  source.entries = entries;
  source.published = published;
  source.cursor = state.writeIndex != 0 ? state.writeIndex - 1 : capacity - 1;
  source.taken = 0;
  source.remaining = held;
  source.capacity = capacity;
  source.ringBits = (ringIndex & 0xFFu) << 8;
  source.group = group;
  source.track = track;
  scratch_.keys[sourceCount_] = MergeKey{OrderKey(entries[source.cursor]), order};
  scratch_.groupLeft[group] += held;
  ++sourceCount_;
  return published;
}

void RingMerge::Cut(uint32_t group, uint64_t capacity) {
  if (scratch_.groupLeft[group] > capacity) scratch_.groupLeft[group] = capacity;
}

uint64_t RingMerge::Held() const {
  uint64_t total = 0;
  for (uint32_t g = 0; g < scratch_.groups; ++g) total += scratch_.groupLeft[g];
  return total;
}

void RingMerge::Run(uint32_t* count, const MergeOutput& out) {
  const uint64_t total = Held();
  if (*count > total) *count = static_cast<uint32_t>(total);
  Merge merge(scratch_.sources, scratch_.keys, scratch_.groupLeft, sourceCount_, *count, out);
  const uint32_t unfilled =
      merge.Run(scratch_.tree, scratch_.sourceCapacity, gMergeScanMost.load(std::memory_order_relaxed));
  if (unfilled > 0) {
    MoveDown(out, unfilled, *count - unfilled);
    *count -= unfilled;
  }
}

// Writers move to the spare bank while the read merges the newest entries of
// both banks, a k-way merge, newest first from the last output element down:
// each step takes, of the rings' next entries, the one with the latest time
// (the lower ring on a tie). Ring 0 is its writers' lanes, merged the same
// way (the lower lane on a tie) and cut at ring 0's capacity; each other ring
// is cut at its capacity too. Rings with nothing to give are left out; among a few
// rings with entries left a linear scan chooses, among more a tournament of
// losers, and the last ring left is copied straight.
//
// Neither bank is emptied and the read waits for no writer: a write
// publishes its entry only once it is whole, so the read takes each ring as
// published when it looked, and a write that stores while the read runs (in
// the spare bank, or late in the bank it was in) stands after those entries
// and is returned by the next read. Such a write's slot held its ring's
// oldest entry; the read checks after each entry it takes that no write has
// reached that entry's slot, and once one has it takes nothing more of that
// ring index (its banks, or ring 0's lanes), so that it returns no entry
// older than one it lost. The elements it placed then move down to element 0.
void PerCpuLogEngine::ReadMerged(uint32_t* count, uint32_t* timeLo, uint32_t* timeHi, uint32_t* codes,
                                 uint32_t* data, void* /*reserved*/) {
  const uint32_t n = processorCount_;
  // Relaxed: only reads and Resize store the bank, and none runs beside
  // another (the caller's rule); writers only load it.
  const uint32_t writersBank = activeBank_.load(std::memory_order_relaxed);
  const uint32_t writersSide = writersBank != 0 ? 1 : 0;

  RingMerge merge(MergeScratch{mergeSources_, mergeKeys_, mergeTree_, mergeRingLeft_, MergeSourceCapacity(), n});
  // A ring's entries word is relaxed: it changes only in Resize, or in
  // AddLane before the lane's release store that LaneRing's acquire load
  // pairs with.
  auto add = [&](const CpuLog* ring, uint32_t order, uint32_t r) {
    if (ring) merge.Add(ring, ring->entries.load(std::memory_order_relaxed), order, r, r, 0);
  };
  // The lane count's acquire pairs with AddLane's release compare-and-swap;
  // a lane counted and not yet stored is null in LaneRing and left out.
  auto addBank = [&](uint32_t side) {
    const uint32_t lanes = laneCount_.load(std::memory_order_acquire);
    for (uint32_t k = 0; k < lanes; ++k) add(LaneRing(side, k), k << 1 | side, 0);
    for (uint32_t r = 1; r < n; ++r) add(&logs_[side * n + r], r << 16 | side, r);
  };
  // The spare bank is taken before the writers come to it, and their bank
  // after they left it, so that the read takes no write a thread made after
  // one that was still storing at the flip. Of a thread's writes before its
  // newest taken, the read can then miss only one: its write into the spare
  // bank during the last read, when that had not reached this one yet. A
  // later read returns what this one missed.
  addBank(1 - writersSide);
  // The flip pairs with the writers' seq_cst load of the bank after their
  // mark (MarkedWriteSide); on x86-64 a locked exchange, so the writers' bank
  // is taken only after it.
  activeBank_.store(writersBank == 0 ? n : 0, std::memory_order_seq_cst);
  // Observable: writers now store into the spare bank, which the read has taken.
  addBank(writersSide);
  // Observable: the lanes added since the first count are taken here, in the
  // writers' bank; a lane added from now on is the next read's. The limits
  // are relaxed: only Resize sets them.
  for (uint32_t r = 0; r < n; ++r) merge.Cut(r, logs_[r].limit.load(std::memory_order_relaxed));
  merge.Run(count, MergeOutput{timeLo, timeHi, codes, data, nullptr});
  // Observable: writers store into their bank again (pairs as the flip).
  activeBank_.store(writersBank, std::memory_order_seq_cst);
}

void PerCpuLogEngine::ReadMergedNoData(uint32_t* count, uint32_t* timeLo, uint32_t* timeHi, uint32_t* codes,
                                       void* reserved) {
  this->ReadMerged(count, timeLo, timeHi, codes, nullptr, reserved);
}

}  // namespace quvane
