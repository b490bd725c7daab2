// The timer event queue under an arbitrary sequence of acquires, inserts
// (local and global expiries, equal expiries), releases, DC inserts, event
// source actions (fire, detach, unlink, give back, stop and a new source's
// start while nodes are held) and register requests, checked after every step
// against EventQueueModel: link order, prev/next, the free list, the change
// counter, gNextExpiry, gDcRequest, node fields.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "clock/engine_registers.h"
#include "event_queue_model.h"
#include "fuzz_check.h"
#include "fuzz_engine.h"
#include "fuzz_input.h"
#include "quvane/quvane.h"
#include "time/time64_ops.h"
#include "wait/event_queue.h"

namespace quvane::fuzz {
namespace {

constexpr int kMaxNodes = 8;
// Event sources one after the other, each with nodes of its own.
constexpr int kOpenings = 3;

class EventQueueFuzz {
 public:
  explicit EventQueueFuzz(FuzzInput& input)
      : input_(input),
        nodeCount_(1 + static_cast<int>(input.Below(kMaxNodes))),
        offset_(input.Time()),
        model_(nodeCount_, kOpenings, offset_, gEventQueueChanges.load()) {
    SetEngineOffset(offset_);
    gEventQueue.store(nullptr);
    OpenEventQueue(Node(0), static_cast<uint32_t>(nodeCount_));
    gNextExpiry.store(kModelNever);
    gDcRequest.store(kModelNever);
  }

  ~EventQueueFuzz() {
    {
      EventQueueGuard lock;
      CloseEventQueueLocked();
    }
    gEventQueue.store(nullptr);
  }

  void Run() {
    CheckState("start");
    while (!input_.Empty()) {
      Step();
      CheckState("after a step");
    }
  }

 private:
  EventNode* Node(int i) { return &nodes_[i]; }
  int IndexOf(const EventNode* node) const { return node ? static_cast<int>(node - nodes_) : -1; }

  // One of the listed nodes chosen by the input, or -1 when there is none.
  int Pick(const std::vector<int>& candidates) {
    if (candidates.empty()) return -1;
    return candidates[input_.Below(static_cast<uint32_t>(candidates.size()))];
  }

  // An expiry: often one already in use, so that equal expiries meet.
  uint64_t Expiry() {
    if ((input_.U8() & 3) == 0 && !used_.empty()) return used_[input_.Below(static_cast<uint32_t>(used_.size()))];
    const uint64_t e = input_.Time();
    used_.push_back(e);
    return e;
  }

  void Step() {
    switch (input_.U8() % 11) {
      case 0: Acquire(); break;
      case 1: case 2: Insert(); break;
      case 3: Release(); break;
      case 4: DcInsert(); break;
      case 5: Fire(); break;
      case 6: Detach(); break;
      case 7: Reclaim(); break;
      case 8: SetReadyOrRestart(); break;
      case 9: SetCallbackTime(); break;
      default: DcRequest(); break;
    }
  }

  void Acquire() {
    const int expected = model_.Acquire();
    EventNode* node = AcquireEventNode();
    FUZZ_CHECK_EQ(IndexOf(node), expected, "AcquireEventNode's node");
    if (!node) return;
    FUZZ_CHECK(node->prev == nullptr && node->fired == 0 && node->isGlobal == 0 && node->globalWait == 0 &&
                   node->autoRelease == 1,
               "AcquireEventNode left node %d unprepared", expected);
    // As the waits do: a global expiry, a node that its wait gives back.
    const uint8_t setup = input_.U8();
    node->isGlobal = model_.nodes[expected].isGlobal = setup & 1;
    node->autoRelease = model_.nodes[expected].autoRelease = (setup >> 1) & 1;
  }

  void Insert() {
    const int i = Pick(model_.Held());
    if (i < 0) return;
    const Time64 expiry = FromU64(Expiry());
    void* const callback = &used_;
    void* const callbackArg = Node(i);
    const bool queued = model_.Insert(i, ToU64(expiry));
    FUZZ_CHECK_EQ(InsertEventNode(Node(i), &expiry, callback, callbackArg), queued ? 0 : kInsertRefused,
                  "InsertEventNode's result");
    FUZZ_CHECK(!queued || (Node(i)->callback == callback && Node(i)->callbackArg == callbackArg),
               "InsertEventNode did not store the callback of node %d", i);
  }

  // The holder gives its node back (through the engine slot or directly); or
  // a detached node or null, which change nothing.
  void Release() {
    const uint8_t how = input_.U8();
    std::vector<int> candidates = model_.Held();
    for (int q : model_.queue) candidates.push_back(q);
    if (how & 2) candidates = model_.Detached();
    const int i = (how & 4) ? -1 : Pick(candidates);
    if (i >= 0) model_.Release(i);
    EventNode* node = i < 0 ? nullptr : Node(i);
    if (how & 1) {
      FuzzEngine()->ReleaseEventNode(node);
    } else {
      ReleaseEventNode(node);
    }
  }

  void DcInsert() {
    const int i = Pick((input_.U8() & 7) == 0 ? model_.Detached() : model_.Held());
    if (i < 0) return;
    if (model_.nodes[i].place == NodePlace::kHeld) {
      Node(i)->expiry = FromU64(Expiry());
      model_.nodes[i].expiry = ToU64(Node(i)->expiry);
    }
    model_.DcInsert(i);
    quvane_iTSCEvent_Wait_CallbackDC_C(Node(i));
  }

  // The event source fires a queued node: fired before anything else, then
  // given back when it releases itself; it may also raise gNextExpiry to
  // what is left, as it does once it served the head.
  void Fire() {
    const int i = Pick(model_.queue);
    if (i < 0) return;
    const bool raise = input_.U8() & 1;
    EventQueueGuard lock;
    SetNodeFired(Node(i), 1);
    model_.nodes[i].fired = 1;
    if (Node(i)->autoRelease) {
      model_.Release(i);
      ReleaseEventNodeLocked(Node(i));
    }
    if (raise) {
      model_.nextExpiry = model_.queue.empty() ? kModelNever : model_.LocalExpiry(model_.queue.front());
      gNextExpiry.store(model_.nextExpiry);
    }
  }

  // The event source unlinks a queued node itself, keeping the invariants,
  // and marks it detached or leaves prev null for the holder.
  void Detach() {
    const int i = Pick(model_.queue);
    if (i < 0) return;
    const bool detach = input_.U8() & 1;
    EventQueueGuard lock;
    EventNode* node = Node(i);
    if (gEventQueue.load() == node) {
      gEventQueue.store(node->next);
      if (node->next) node->next->prev = nullptr;
    } else {
      node->prev->next = node->next;
      if (node->next) node->next->prev = node->prev;
    }
    node->next = nullptr;
    node->prev = detach ? QUVANE_NODE_DETACHED : nullptr;
    if (detach) {
      model_.Detach(i);
    } else {
      model_.UnlinkForHolder(i);
    }
  }

  // The event source puts a detached node of its own back on the free list.
  void Reclaim() {
    std::vector<int> own;
    for (int d : model_.Detached()) {
      if (model_.Current(d)) own.push_back(d);
    }
    const int i = Pick(own);
    if (i < 0) return;
    EventQueueGuard lock;
    Node(i)->next = gEventFreeList.load();
    gEventFreeList.store(Node(i));
    model_.Reclaim(i);
  }

  // The ready flag set as the input says; or, while another source is left,
  // a stop (the queue closed, then every queued node fired and unlinked by
  // the source's last pass) and the next source's start.
  void SetReadyOrRestart() {
    const uint8_t how = input_.U8();
    if ((how & 6) == 6 && model_.Opening() + 1 < kOpenings) {
      Restart();
      return;
    }
    model_.ready = how & 1;
    gEventQueueReady.store(model_.ready ? 1 : 0);
  }

  void Restart() {
    model_.Restart();
    {
      EventQueueGuard lock;
      CloseEventQueueLocked();
      while (EventNode* node = gEventQueue.load()) {
        UnlinkLocked(node);
        node->prev = nullptr;
        node->next = nullptr;
        SetNodeFired(node, 1);
        if (node->autoRelease) ReleaseEventNodeLocked(node);
      }
    }
    OpenEventQueue(Node(model_.Opening() * nodeCount_), static_cast<uint32_t>(nodeCount_));
  }

  void SetCallbackTime() {
    const uint32_t flags = input_.U32();
    const uint64_t t = Expiry();
    model_.LowerNextExpiry((flags & 0x80000000u) ? model_.GlobalToLocal(t) : t);
    const Time64 time = FromU64(t);
    FUZZ_CHECK_EQ(quvane_iTSC_SetCallbackTime(&time, flags), 1, "quvane_iTSC_SetCallbackTime's result");
  }

  void DcRequest() {
    const uint64_t t = (input_.U8() & 7) == 0 ? kModelNever : Expiry();
    const uint32_t expected = model_.DcRequest(t);
    const Time64 target = FromU64(t);
    FUZZ_CHECK_EQ(quvane_iTSC_WaitUntilClocksDC_C(0, &target, nullptr, nullptr), expected,
                  "quvane_iTSC_WaitUntilClocksDC_C's result");
  }

  void CheckState(const char* when) {
    std::vector<int> linked;
    const EventNode* before = nullptr;
    for (const EventNode* n = gEventQueue.load(); n && linked.size() <= kMaxNodes * kOpenings; n = n->next) {
      FUZZ_CHECK(n->prev == before, "%s: node %d has prev %d, not %d", when, IndexOf(n), IndexOf(n->prev),
                 IndexOf(before));
      linked.push_back(IndexOf(n));
      before = n;
    }
    FUZZ_CHECK(linked == model_.queue, "%s: the queue holds %zu nodes, the model %zu (or another order)", when,
               linked.size(), model_.queue.size());
    std::vector<int> free;
    for (const EventNode* n = gEventFreeList.load(); n && free.size() <= kMaxNodes * kOpenings; n = n->next) {
      free.insert(free.begin(), IndexOf(n));
    }
    FUZZ_CHECK(free == model_.freeList, "%s: the free list holds %zu nodes, the model %zu (or another order)", when,
               free.size(), model_.freeList.size());
    for (int i = 0; i < model_.MadeNodes(); ++i) {
      const ModelNode& m = model_.nodes[i];
      const EventNode& n = nodes_[i];
      FUZZ_CHECK(n.fired == m.fired && n.isGlobal == m.isGlobal && n.autoRelease == m.autoRelease,
                 "%s: node %d fields differ from the model", when, i);
      if (m.place == NodePlace::kQueued) FUZZ_CHECK_EQ(ToU64(n.expiry), m.expiry, "a queued node's expiry");
      if (m.place == NodePlace::kDetached) FUZZ_CHECK(n.prev == QUVANE_NODE_DETACHED, "%s: node %d lost its detached mark", when, i);
    }
    FUZZ_CHECK_EQ(gEventQueueChanges.load(), model_.changes, "gEventQueueChanges");
    FUZZ_CHECK_EQ(gNextExpiry.load(), model_.nextExpiry, "gNextExpiry");
    FUZZ_CHECK_EQ(gDcRequest.load(), model_.dcRequest, "gDcRequest");
  }

  FuzzInput& input_;
  const int nodeCount_;
  const uint64_t offset_;  // the engine's global offset for this input
  EventQueueModel model_;
  EventNode nodes_[kMaxNodes * kOpenings]{};
  std::vector<uint64_t> used_;
};

}  // namespace
}  // namespace quvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace quvane::fuzz;
  FuzzEngine();
  FuzzInput input(data, size);
  EventQueueFuzz(input).Run();
  return 0;
}
