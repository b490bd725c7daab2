// Timer event queue of event mode: free list, sorted queue, and the operations
// the waits use to take, queue and give back waiter nodes.
#ifndef QUVANE_WAIT_EVENT_QUEUE_H
#define QUVANE_WAIT_EVENT_QUEUE_H

#include <cstdint>

#include "quvane/event_node.h"
#include "quvane/time64.h"

namespace quvane {

EventNode* AcquireEventNode();
int32_t InsertEventNode(EventNode* node, const Time64* expiry, void* callback, void* callbackArg);
void ReleaseEventNode(EventNode* node);

}  // namespace quvane

#endif
