// A reference model of the timer event queue: the queue as a vector in link
// order, the free list as a stack, and every register, changed by the same
// rules as the real operations but without links.
#ifndef QUVANE_TESTS_FUZZ_EVENT_QUEUE_MODEL_H
#define QUVANE_TESTS_FUZZ_EVENT_QUEUE_MODEL_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "time_model.h"

namespace quvane::fuzz {

inline constexpr uint64_t kModelNever = 0xFFFFFFFEFFFFFFFFull;

enum class NodePlace { kFree, kHeld, kQueued, kDetached };

struct ModelNode {
  NodePlace place = NodePlace::kFree;
  uint64_t expiry = 0;
  uint32_t isGlobal = 0;
  uint32_t fired = 0;
  uint32_t autoRelease = 0;
};

class EventQueueModel {
 public:
  EventQueueModel(int nodeCount, uint64_t offset, uint32_t changesBefore)
      : nodes(nodeCount), changes(changesBefore), offset_(offset) {
    // The event source pushed node 0 first, so the last node is on top.
    for (int i = 0; i < nodeCount; ++i) freeList.push_back(i);
  }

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
  void Insert(int i, uint64_t expiry) {
    nodes[i].expiry = expiry;
    const uint64_t local = LocalExpiry(i);
    std::size_t at = 0;
    while (at < queue.size() && !ModelLess(local, LocalExpiry(queue[at]))) ++at;
    Link(i, at);
    if (at == 0 && nodes[i].fired == 0) LowerNextExpiry(local);
  }

  // The stored expiry words decide, unconverted; nothing happens while the
  // queue is not ready.
  void DcInsert(int i) {
    if (!ready || nodes[i].place == NodePlace::kDetached) return;
    std::size_t at = 0;
    while (at < queue.size() && !ModelLess(nodes[i].expiry, nodes[queue[at]].expiry)) ++at;
    Link(i, at);
    if (at == 0 && nodes[i].fired == 0) LowerNextExpiry(nodes[i].expiry);
  }

  void Release(int i) {
    if (!ready || nodes[i].place == NodePlace::kDetached) return;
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

  uint64_t offset_;
};

}  // namespace quvane::fuzz

#endif
