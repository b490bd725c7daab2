// A reference model of the timer event queue: the queue as a vector in link
// order, the free list as a stack, and every register, changed by the same
// rules as the real operations but without links. The queue is opened with
// the nodes of one event source at a time; an event source's stop closes it
// and the next source opens it with nodes of its own, while nodes of the
// stopped one may still be held.
#ifndef QUVANE_TESTS_FUZZ_EVENT_QUEUE_MODEL_H
#define QUVANE_TESTS_FUZZ_EVENT_QUEUE_MODEL_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "time_model.h"

namespace quvane::fuzz {

inline constexpr uint64_t kModelNever = 0xFFFFFFFEFFFFFFFFull;

// kGone: a stopped source's node that was free at its stop, or a source's
// that has not started.
enum class NodePlace { kGone, kFree, kHeld, kQueued, kDetached };

struct ModelNode {
  NodePlace place = NodePlace::kGone;
  uint64_t expiry = 0;
  uint32_t isGlobal = 0;
  uint32_t fired = 0;
  uint32_t autoRelease = 0;
};

class EventQueueModel {
 public:
  // Nodes opening * nodeCount to (opening + 1) * nodeCount - 1 are the
  // nodes of opening number opening; the queue starts open with opening 0.
  EventQueueModel(int nodeCount, int openings, uint64_t offset, uint32_t changesBefore)
      : nodes(nodeCount * openings), changes(changesBefore), nodeCount_(nodeCount), offset_(offset) {
    Open();
  }

  // The node's opening is the queue's current one.
  bool Current(int i) const { return i / nodeCount_ == opening_; }
  int Opening() const { return opening_; }
  int NodeCount() const { return nodeCount_; }
  // The nodes of the openings so far.
  int MadeNodes() const { return (opening_ + 1) * nodeCount_; }

  uint64_t LocalExpiry(int i) const {
    const ModelNode& n = nodes[i];
    return n.isGlobal ? ModelSubFloorZero(n.expiry, offset_) : n.expiry;
  }
  uint64_t GlobalToLocal(uint64_t t) const { return ModelSubFloorZero(t, offset_); }

  // The node that AcquireEventNode gives, or -1.
  int Acquire() {
    if (freeList.empty()) return -1;
    const int i = freeList.back();
    freeList.pop_back();
    nodes[i] = ModelNode{NodePlace::kHeld, nodes[i].expiry, 0, 0, 1};
    return i;
  }

  // Local expiries decide; a node goes behind every node of equal expiry.
  // Refused, with nothing changed, while the queue is not ready or for a
  // node of an earlier opening.
  bool Insert(int i, uint64_t expiry) {
    if (!ready || !Current(i)) return false;
    nodes[i].expiry = expiry;
    const uint64_t local = LocalExpiry(i);
    std::size_t at = 0;
    while (at < queue.size() && !ModelLess(local, LocalExpiry(queue[at]))) ++at;
    Link(i, at);
    if (at == 0 && nodes[i].fired == 0) LowerNextExpiry(local);
    return true;
  }

  // The stored expiry words decide, unconverted; nothing happens while the
  // queue is not ready, nor to a node of an earlier opening.
  void DcInsert(int i) {
    if (!ready || !Current(i) || nodes[i].place == NodePlace::kDetached) return;
    std::size_t at = 0;
    while (at < queue.size() && !ModelLess(nodes[i].expiry, nodes[queue[at]].expiry)) ++at;
    Link(i, at);
    if (at == 0 && nodes[i].fired == 0) LowerNextExpiry(nodes[i].expiry);
  }

  void Release(int i) {
    if (!ready || !Current(i) || nodes[i].place == NodePlace::kDetached) return;
    Unlink(i);
    nodes[i].place = NodePlace::kFree;
    freeList.push_back(i);
  }

  // The event source takes a queued node out of the queue: detached, or
  // unlinked (prev null) and left to its holder.
  void Detach(int i) {
    Unlink(i);
    nodes[i].place = NodePlace::kDetached;
  }
  void UnlinkForHolder(int i) {
    Unlink(i);
    nodes[i].place = NodePlace::kHeld;
  }
  // The event source gives a detached node back to the free list.
  void Reclaim(int i) {
    nodes[i].place = NodePlace::kFree;
    freeList.push_back(i);
  }

  // The event source stops: the queue is closed, its last pass fires every
  // queued node and unlinks it (a holder keeps it; one that gives itself back
  // goes to no list), and the next source opens the queue with its own nodes.
  void Restart() {
    ready = false;
    for (int q : queue) {
      nodes[q].fired = 1;
      nodes[q].place = NodePlace::kHeld;
    }
    queue.clear();
    for (int f : freeList) nodes[f].place = NodePlace::kGone;
    ++opening_;
    Open();
  }

  void LowerNextExpiry(uint64_t x) {
    if (ModelLess(x, nextExpiry)) nextExpiry = x;
  }

  // quvane_iTSC_WaitUntilClocksDC_C with flag 0.
  uint32_t DcRequest(uint64_t target) {
    if (ModelLess(target, dcRequest)) {
      dcRequest = target;
      LowerNextExpiry(GlobalToLocal(target));
      return 0;
    }
    if (target == kModelNever) dcRequest = kModelNever;
    return 1;
  }

  std::vector<int> Held() const { return InPlace(NodePlace::kHeld); }
  std::vector<int> Detached() const { return InPlace(NodePlace::kDetached); }

  std::vector<ModelNode> nodes;
  std::vector<int> queue;     // head first
  std::vector<int> freeList;  // top last
  bool ready = true;
  uint64_t nextExpiry = kModelNever;
  uint64_t dcRequest = kModelNever;
  uint32_t changes;  // gEventQueueChanges, wrapping as it does

 private:
  // The current opening's nodes on the free list, its first node on top.
  void Open() {
    freeList.clear();
    for (int i = MadeNodes(); i-- > opening_ * nodeCount_;) {
      nodes[i].place = NodePlace::kFree;
      freeList.push_back(i);
    }
    ready = true;
  }

  void Link(int i, std::size_t at) {
    queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(at), i);
    nodes[i].place = NodePlace::kQueued;
    ++changes;
  }
  void Unlink(int i) {
    queue.erase(std::remove(queue.begin(), queue.end(), i), queue.end());
  }
  std::vector<int> InPlace(NodePlace place) const {
    std::vector<int> found;
    for (int i = 0; i < static_cast<int>(nodes.size()); ++i) {
      if (nodes[i].place == place) found.push_back(i);
    }
    return found;
  }

  int nodeCount_;
  int opening_ = 0;
  uint64_t offset_;
};

}  // namespace quvane::fuzz

#endif
