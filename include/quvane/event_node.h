/* Waiter node of the timer event queue, as an event source sees it. */
#ifndef QUVANE_EVENT_NODE_H
#define QUVANE_EVENT_NODE_H

#include <stdint.h>

#include "quvane/time64.h"

typedef struct EventNode {
  void* handle;        /* event signalled when the node fires: the caller's or ownEvent */
  Time64 expiry;       /* absolute expiry in clocks; global when isGlobal is nonzero */
  void* callback;      /* stored for the event source; quvane never calls it */
  void* callbackArg;
  uint32_t fired;      /* set by the event source before it signals handle */
  uint32_t isGlobal;
  struct EventNode* next;
  struct EventNode* prev;  /* null when unlinked or head; QUVANE_NODE_DETACHED when detached */
  void* ownEvent;      /* the node's own event, made with the node by the event source */
  uint32_t autoRelease; /* 1: the event source gives the node back after firing it */
  uint8_t globalWait;   /* 1: queued by the global clock wait */
} EventNode;

/* prev value of a node that the event source detached: quvane leaves it alone. */
#define QUVANE_NODE_DETACHED ((struct EventNode*)(uintptr_t)0xFFFFFFFFu)

#endif
