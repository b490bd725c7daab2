// The event queue in the child of a fork: the lock that another thread of the
// parent held at the fork does not exist for the child.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/forked_child.h"
#include "wait/event_queue.h"

namespace quvane {
namespace {

class EventQueueFork : public ::testing::Test {
 protected:
  void SetUp() override {
    nodes_.assign(2, EventNode{});
    OpenEventQueue(nodes_.data(), 2);
  }
  void TearDown() override {
    // The globals outlive nodes_, so they are cleared before the vector goes; the next test must
    // not find pointers into freed memory.
    gEventQueueReady.store(0);
    gEventFreeList.store(nullptr);
    gEventQueue.store(nullptr);
  }
  std::vector<EventNode> nodes_;
};

TEST_F(EventQueueFork, LockHeldByAnotherThreadAtForkLeavesTheChildAnEmptyWorkingQueue) {
  std::mutex m;
  std::condition_variable cv;
  bool held = false, release = false;
  std::thread holder([&] {
    EventQueueGuard queue;
    std::unique_lock<std::mutex> lock(m);
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> lock(m);
    // Forking only after held is set guarantees that the holder has the queue's lock at the fork.
    cv.wait(lock, [&] { return held; });
  }
  const int child = testing::RunInForkedChild([this] {
    // Two nodes were free in the parent, yet the child's free list is empty. Taking nodes_[1]
    // again after its release shows that lock and list work; codes 1 and 2 tell which step failed.
    if (AcquireEventNode() != nullptr) return 1;
    ReleaseEventNode(&nodes_[1]);
    return AcquireEventNode() == &nodes_[1] ? 0 : 2;
  });
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  holder.join();
  EXPECT_EQ(child, 0);
}

TEST_F(EventQueueFork, UnheldLockKeepsTheFreeListForTheChild) {
  const int child = testing::RunInForkedChild([this] {
    EventNode* node = AcquireEventNode();
    return node == &nodes_[0] ? 0 : 1;
  });
  EXPECT_EQ(child, 0);
}

}  // namespace
}  // namespace quvane
