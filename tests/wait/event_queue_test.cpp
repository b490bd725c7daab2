/*
 * Checks how event nodes move between the free list and the expiry-ordered queue, without starting
 * threads of its own. A node is popped by AcquireEventNode, linked by InsertEventNode or
 * quvane_iTSCEvent_Wait_CallbackDC_C, and pushed back by ReleaseEventNode. Alongside the links,
 * the tests watch gEventQueueChanges, which tells an insert that its walk went stale, and
 * gNextExpiry and gDcRequest, which hold requested times. Where another thread would act, a test
 * stores to these globals itself or lets HookedEngine change the queue in the middle of an insert.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/allocation.h"
#include "quvane/quvane.h"
#include "wait/controlled_clock.h"

namespace quvane::testing {
namespace {

class EventQueueTest : public ControlledClockTest {
 protected:
  void SetUp() override {
    ControlledClockTest::SetUp();
    // The tests index up to nodes_[7] and take at most five nodes at once, so eight are enough; a
    // smaller number breaks them.
    EnableEventMode(8);
  }

  // Takes a node and queues it at expiry; isGlobal as given.
  EventNode* Queue(uint64_t expiry, uint32_t isGlobal = 0) {
    // The result is used unchecked, so a test must not queue more nodes than the fixture opened.
    EventNode* node = AcquireEventNode();
    node->isGlobal = isGlobal;
    const Time64 e = FromU64(expiry);
    EXPECT_EQ(InsertEventNode(node, &e, nullptr, nullptr), 0);
    return node;
  }

  // The queue from the head, checking that every prev matches its next.
  static std::vector<EventNode*> QueueOrder() {
    std::vector<EventNode*> order;
    EventNode* before = nullptr;
    for (EventNode* n = gEventQueue.load(); n; n = n->next) {
      // On the first turn before is still null, so this also requires that the head has no prev.
      EXPECT_EQ(n->prev, before);
      order.push_back(n);
      before = n;
    }
    return order;
  }

  static uint64_t NextExpiry() { return gNextExpiry.load(); }
};

TEST_F(EventQueueTest, AcquirePopsAndPreparesTheTopNode) {
  // Dirties the top free node with the opposite of what AcquireEventNode must leave, so a field
  // that it forgets to reset shows up below.
  nodes_[0].fired = 1;
  nodes_[0].isGlobal = 1;
  nodes_[0].globalWait = 1;
  nodes_[0].autoRelease = 0;
  nodes_[0].prev = &nodes_[5];
  EventNode* node = AcquireEventNode();
  ASSERT_EQ(node, &nodes_[0]);
  EXPECT_EQ(gEventFreeList.load(), &nodes_[1]);
  EXPECT_EQ(node->fired, 0u);
  EXPECT_EQ(node->isGlobal, 0u);
  EXPECT_EQ(node->globalWait, 0u);
  EXPECT_EQ(node->autoRelease, 1u);
  EXPECT_EQ(node->prev, nullptr);
}

TEST_F(EventQueueTest, InsertIntoEmptyQueueMakesTheHeadAndLowersNextExpiry) {
  const uint32_t changes = gEventQueueChanges.load();
  EventNode* node = Queue(500);
  EXPECT_EQ(QueueOrder(), std::vector<EventNode*>{node});
  EXPECT_EQ(node->next, nullptr);
  EXPECT_EQ(gEventQueueChanges.load(), changes + 1);
  EXPECT_EQ(NextExpiry(), 500u);
}

TEST_F(EventQueueTest, EqualExpiriesKeepInsertionOrder) {
  EventNode* a = Queue(5);
  EventNode* b = Queue(5);
  EventNode* c = Queue(5);
  EventNode* d = Queue(4);
  EventNode* e = Queue(5);
  // A new node goes behind those of equal expiry: e (5) lands after c, while d (4) passes all
  // three earlier nodes.
  EXPECT_EQ(QueueOrder(), (std::vector<EventNode*>{d, a, b, c, e}));
  EXPECT_EQ(NextExpiry(), 4u);
}

TEST_F(EventQueueTest, NegativeHighWordSortsFirst) {
  EventNode* ordinary = Queue(1000);
  // The high word 0xFFFFFFFF counts as -1, so this time lies before 1000. An unsigned comparison
  // would put it last and leave gNextExpiry at 1000.
  EventNode* negative = Queue(0xFFFFFFFF00000010ull);
  EXPECT_EQ(QueueOrder(), (std::vector<EventNode*>{negative, ordinary}));
  EXPECT_EQ(NextExpiry(), 0xFFFFFFFF00000010ull);
}

TEST_F(EventQueueTest, NeverExpiryAsHeadLeavesNextExpiryAtNever) {
  Queue(ToU64(kTimeNever));
  EXPECT_EQ(NextExpiry(), ToU64(kTimeNever));
}

TEST_F(EventQueueTest, OnlyAHeadInsertLowersNextExpiry) {
  Queue(100);
  gNextExpiry.store(1000);  // the event source raised it past the head
  // 200 is below the register's 1000, but the node lands behind the head at 100, so the register
  // stays. The 50 that follows becomes the head and lowers it.
  Queue(200);
  EXPECT_EQ(NextExpiry(), 1000u);
  Queue(50);
  EXPECT_EQ(NextExpiry(), 50u);
}

TEST_F(EventQueueTest, FiredHeadDoesNotLowerNextExpiry) {
  EventNode* node = AcquireEventNode();
  // Set after the acquire, which clears it. The node is still queued as the head, but a fired node
  // has nothing left to wait for, so its 10 must not reach gNextExpiry.
  node->fired = 1;
  const Time64 e = FromU64(10);
  InsertEventNode(node, &e, nullptr, nullptr);
  EXPECT_EQ(NextExpiry(), ToU64(kTimeNever));
}

TEST_F(EventQueueTest, GlobalExpiriesAreConvertedWhenCompared) {
  const Time64 offset = FromU64(1000);
  engine_->SetGlobalOffset(&offset);
  Time64 read;
  engine_->ReadLocalTimeC(&read);  // takes the offset into record 0
  EventNode* local = Queue(600);
  EventNode* global = Queue(1500, 1);  // local 500
  EXPECT_EQ(QueueOrder(), (std::vector<EventNode*>{global, local}));
  EXPECT_EQ(NextExpiry(), 500u);
  // Only the comparison converts: the node keeps its global 1500, although it was sorted and
  // reported as local 500.
  EXPECT_EQ(ToU64(global->expiry), 1500u);
}

TEST_F(EventQueueTest, DcInsertComparesStoredWordsUnconverted) {
  const Time64 offset = FromU64(1000);
  engine_->SetGlobalOffset(&offset);
  Time64 read;
  engine_->ReadLocalTimeC(&read);
  EventNode* local = Queue(600);
  EventNode* global = AcquireEventNode();
  global->isGlobal = 1;
  global->expiry = FromU64(1500);  // local 500, but compared as 1500
  const uint32_t changes = gEventQueueChanges.load();
  // This entry takes nothing but the node, so the expiry has to be stored in it beforehand. 1500
  // is compared with 600 as it stands, which puts the node last.
  quvane_iTSCEvent_Wait_CallbackDC_C(global);
  EXPECT_EQ(QueueOrder(), (std::vector<EventNode*>{local, global}));
  EXPECT_EQ(gEventQueueChanges.load(), changes + 1);
}

TEST_F(EventQueueTest, DcInsertAsHeadLowersNextExpiryAndEqualGoesBehind) {
  EventNode* a = Queue(300);
  EventNode* b = AcquireEventNode();
  b->expiry = FromU64(300);
  quvane_iTSCEvent_Wait_CallbackDC_C(b);
  EventNode* c = AcquireEventNode();
  c->expiry = FromU64(100);
  quvane_iTSCEvent_Wait_CallbackDC_C(c);
  // b equals a's 300 and goes behind it, as with InsertEventNode; c at 100 becomes the head and
  // lowers gNextExpiry from 300.
  EXPECT_EQ(QueueOrder(), (std::vector<EventNode*>{c, a, b}));
  EXPECT_EQ(NextExpiry(), 100u);
}

TEST_F(EventQueueTest, ReleaseUnlinksAndPushesWithoutTouchingTheRegisters) {
  EventNode* a = Queue(100);
  EventNode* b = Queue(200);
  EventNode* c = Queue(300);
  const uint32_t changes = gEventQueueChanges.load();
  const uint64_t next = NextExpiry();
  ReleaseEventNode(b);
  EXPECT_EQ(QueueOrder(), (std::vector<EventNode*>{a, c}));
  ReleaseEventNode(a);
  EXPECT_EQ(QueueOrder(), std::vector<EventNode*>{c});
  EXPECT_EQ(gEventFreeList.load(), a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(gEventQueueChanges.load(), changes);
  // gNextExpiry stays at 100 although the head is now c at 300: after a release the register may
  // be earlier than anything queued.
  EXPECT_EQ(NextExpiry(), next);
}

TEST_F(EventQueueTest, ReleaseOfANodeNeverQueuedOnlyPushesIt) {
  EventNode* queued = Queue(100);
  // An acquired node has a null prev, just like the queue's head. Release must tell the two apart,
  // or it would unlink the queued node here.
  EventNode* held = AcquireEventNode();
  ReleaseEventNode(held);
  EXPECT_EQ(QueueOrder(), std::vector<EventNode*>{queued});
  EXPECT_EQ(gEventFreeList.load(), held);
}

TEST_F(EventQueueTest, DetachedNodesAndADisabledQueueAreLeftAlone) {
  EventNode* a = Queue(100);
  EventNode* detached = AcquireEventNode();
  detached->prev = QUVANE_NODE_DETACHED;
  // A real neighbour in next makes a wrong unlink or push visible, since either would alter a's
  // links or this pointer.
  detached->next = a;
  EventNode* top = gEventFreeList.load();
  ReleaseEventNode(detached);
  quvane_iTSCEvent_Wait_CallbackDC_C(detached);
  EXPECT_EQ(gEventFreeList.load(), top);
  EXPECT_EQ(detached->next, a);
  EXPECT_EQ(QueueOrder(), std::vector<EventNode*>{a});

  gEventQueueReady.store(0);
  ReleaseEventNode(a);
  EventNode* other = &nodes_[7];
  // An expiry of 1 would make this node the head at once if the insert ignored that the queue is
  // disabled.
  other->expiry = FromU64(1);
  quvane_iTSCEvent_Wait_CallbackDC_C(other);
  ReleaseEventNode(nullptr);
  quvane_iTSCEvent_Wait_CallbackDC_C(nullptr);
  EXPECT_EQ(gEventFreeList.load(), top);
  EXPECT_EQ(QueueOrder(), std::vector<EventNode*>{a});
}

// A node taken before the queue closed (an event source's stop whose drain
// ran out of time) and queued afterwards: refused, and nothing changes.
TEST_F(EventQueueTest, InsertIntoAClosedQueueIsRefused) {
  EventNode* queued = Queue(100);
  EventNode* held = AcquireEventNode();
  CloseEventQueue();
  const uint32_t changes = gEventQueueChanges.load();
  const Time64 e = FromU64(50);
  // 50 lies before the queued 100, so an accepted insert would change the head, the counter and
  // gNextExpiry, all checked below.
  EXPECT_NE(InsertEventNode(held, &e, nullptr, nullptr), 0);
  EXPECT_EQ(QueueOrder(), std::vector<EventNode*>{queued});
  EXPECT_EQ(gEventQueueChanges.load(), changes);
  EXPECT_EQ(NextExpiry(), 100u);
}

// Nodes that a client or a wait still holds from a closed opening of the
// queue (a stopped source's) reach neither the queue nor the free list of
// the next opening, however they come back.
TEST_F(EventQueueTest, NodesOfAnEarlierOpeningStayOutOfTheNextOne) {
  EventNode* held = AcquireEventNode();
  EventNode* kept = AcquireEventNode();
  CloseEventQueue();
  std::vector<EventNode> next(2);
  OpenEventQueueWith(next);
  EventNode* const top = gEventFreeList.load();
  const uint32_t changes = gEventQueueChanges.load();
  const Time64 e = FromU64(10);
  // The queue is open again, so a check for a closed queue would not stop these nodes; they must
  // be recognised as not belonging to the current opening. held comes back through a refused
  // insert and a release, kept through the DC entry and a release.
  EXPECT_NE(InsertEventNode(held, &e, nullptr, nullptr), 0);
  kept->expiry = FromU64(10);
  quvane_iTSCEvent_Wait_CallbackDC_C(kept);
  ReleaseEventNode(held);
  ReleaseEventNode(kept);
  EXPECT_EQ(gEventQueue.load(), nullptr);
  EXPECT_EQ(gEventQueueChanges.load(), changes);
  EXPECT_EQ(NextExpiry(), ToU64(kTimeNever));
  EXPECT_EQ(gEventFreeList.load(), top);
  EXPECT_EQ(top, &next[0]);
  EXPECT_EQ(next[0].next, &next[1]);
  EXPECT_EQ(next[1].next, nullptr);
}

// An engine whose conversion of global times runs a hook, so that a test can
// change the queue in the middle of an insert's walk, as another thread could.
class HookedEngine : public QpcTimingEngine {
 public:
  using QpcTimingEngine::QpcTimingEngine;
  // The hook gets the number of the call, counted from 1, and runs before the conversion itself.
  Time64* GlobalToLocalAlt(Time64* out, const Time64* in) override {
    ++conversions;
    if (hook) hook(conversions);
    return QpcTimingEngine::GlobalToLocalAlt(out, in);
  }
  std::function<void(int)> hook;  // empty before Destroy, which runs the base destructor only
  int conversions = 0;

 protected:
  // Protected, so that a test can neither delete the engine nor make a local one; it has to end it
  // through Destroy.
  ~HookedEngine() = default;
};

TEST_F(EventQueueTest, InsertRestartsItsWalkWhenTheQueueChangedUnderIt) {
  HookedEngine* hooked = platform::CreateObject<HookedEngine>(ReadControlledCounter);
  // Checked before the engine is published, so a failure here leaves gTimingEngine on the
  // fixture's engine.
  ASSERT_TRUE(hooked && hooked->AllocateRecords() && hooked->Calibrate(1000.0));
  hooked->SetMode(kModeEvent);
  gTimingEngine.store(hooked);

  // The nodes are global because only global expiries are converted, and the hook runs only on
  // conversions. Comparing two such nodes takes two.
  EventNode* a = Queue(10, 1);
  EventNode* b = Queue(20, 1);
  EventNode* c = AcquireEventNode();
  c->expiry = FromU64(12);
  // The 4th conversion is the walk's comparison of the new node with b: link c
  // between a and b there, as a relinking event source would, and count it.
  hooked->conversions = 0;
  hooked->hook = [&](int n) {
    if (n != 4) return;
    c->prev = a;
    c->next = b;
    b->prev = c;
    a->next = c;
    gEventQueueChanges.fetch_add(1);
  };
  EventNode* x = Queue(15, 1);
  // Conversions 1 and 2 compare x with a, 3 and 4 with b. Linking x between a and b from that
  // stale walk would drop c; the restart finds c (12) and puts x (15) behind it.
  EXPECT_EQ(QueueOrder(), (std::vector<EventNode*>{a, c, x, b}));
  EXPECT_GT(hooked->conversions, 4);  // a new walk from the head

  // The fixture's engine goes back first, so that gTimingEngine never points to a destroyed
  // object.
  gTimingEngine.store(engine_);
  hooked->hook = nullptr;
  hooked->Destroy(1);
}

TEST_F(EventQueueTest, InsertRestartsAfterAStepWhenTheCounterMoved) {
  HookedEngine* hooked = platform::CreateObject<HookedEngine>(ReadControlledCounter);
  ASSERT_TRUE(hooked && hooked->AllocateRecords() && hooked->Calibrate(1000.0));
  hooked->SetMode(kModeEvent);
  gTimingEngine.store(hooked);

  EventNode* a = Queue(10, 1);
  EventNode* b = Queue(20, 1);
  EventNode* d = Queue(30, 1);
  hooked->conversions = 0;
  hooked->hook = [](int n) {
    // Changes no link, only the counter: that alone must force a restart. The number 4 comes up
    // once, so the second walk runs undisturbed.
    if (n == 4) gEventQueueChanges.fetch_add(1);  // during the step past b
  };
  EventNode* x = Queue(25, 1);
  EXPECT_EQ(QueueOrder(), (std::vector<EventNode*>{a, b, x, d}));
  // First walk: x,a  x,b (moved: restart); second walk: x,a  x,b  x,d.
  EXPECT_EQ(hooked->conversions, 10);

  gTimingEngine.store(engine_);
  hooked->hook = nullptr;
  hooked->Destroy(1);
}

TEST_F(EventQueueTest, SetCallbackTimeLowersNextExpiry) {
  const Time64 offset = FromU64(1000);
  engine_->SetGlobalOffset(&offset);
  Time64 read;
  engine_->ReadLocalTimeC(&read);
  struct Case {
    uint64_t time;
    uint32_t flags;
    uint64_t before, after;
  } cases[] = {
      {5000, 0, 4000, 4000},            // later: unchanged
      {5000, 0x80000000u, 4500, 4000},  // converted: 4000
      {5000, 0x7FFFFFFFu, 6000, 5000},  // other bits: not converted
      {3000, 0, ToU64(kTimeNever), 3000},
  };
  for (const Case& c : cases) {
    gNextExpiry.store(c.before);
    const Time64 t = FromU64(c.time);
    // The result is 1 whether or not the register was lowered; the first case leaves it at 4000.
    EXPECT_EQ(quvane_iTSC_SetCallbackTime(&t, c.flags), 1u);
    EXPECT_EQ(NextExpiry(), c.after) << c.time << " " << c.flags;
  }
}

TEST_F(EventQueueTest, DcRequestsTakeOnlyEarlierTimes) {
  const Time64 t = FromU64(9000);
  EXPECT_EQ(quvane_iTSC_WaitUntilClocksDC_C(0, &t, nullptr, nullptr), 0u);
  EXPECT_EQ(gDcRequest.load(), 9000u);
  EXPECT_EQ(NextExpiry(), 9000u);  // offset 0: local equals global
  EXPECT_EQ(quvane_iTSC_WaitUntilClocksDC_C(0, &t, nullptr, nullptr), 1u);
  const Time64 later = FromU64(9500);
  EXPECT_EQ(quvane_iTSC_WaitUntilClocksDC_C(0, &later, nullptr, nullptr), 1u);
  EXPECT_EQ(gDcRequest.load(), 9000u);
  // Never is not an earlier time, hence the 1, yet it clears the pending request. gNextExpiry is
  // not raised again and stays at 9000.
  EXPECT_EQ(quvane_iTSC_WaitUntilClocksDC_C(0, &kTimeNever, nullptr, nullptr), 1u);
  EXPECT_EQ(gDcRequest.load(), ToU64(kTimeNever));
  EXPECT_EQ(NextExpiry(), 9000u);
}

TEST_F(EventQueueTest, DcRequestWithFlagPrintsAndLowersOnlyNextExpiry) {
  const Time64 t = FromU64(7000);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(quvane_iTSC_WaitUntilClocksDC_C(1, &t, nullptr, nullptr), 0u);
  // Fetching the output also ends the capture, so the check before it is an EXPECT, which lets the
  // test go on after a failure.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "BUM...\n");
  EXPECT_EQ(gDcRequest.load(), ToU64(kTimeNever));
  EXPECT_EQ(NextExpiry(), 7000u);
}

TEST_F(EventQueueTest, RegistersWorkInSleepModeWithTheQueueDisabled) {
  engine_->SetMode(kModeSleep);
  gEventQueueReady.store(0);
  const Time64 t = FromU64(4242);
  // The registers depend on neither the event mode nor an open queue: both calls still lower
  // gNextExpiry, to 4242 and then to 4000.
  EXPECT_EQ(quvane_iTSC_SetCallbackTime(&t, 0), 1u);
  EXPECT_EQ(NextExpiry(), 4242u);
  const Time64 earlier = FromU64(4000);
  EXPECT_EQ(quvane_iTSC_WaitUntilClocksDC_C(0, &earlier, nullptr, nullptr), 0u);
  EXPECT_EQ(NextExpiry(), 4000u);
  quvane_iTSC_SetCallback(nullptr, nullptr);
}

}  // namespace
}  // namespace quvane::testing
