/* Waiter node of the timer event queue, as an event source sees it. Its layout
   is part of the binary interface. */
#ifndef QUVANE_EVENT_NODE_H
#define QUVANE_EVENT_NODE_H

#include <stdint.h>

#include "quvane/time64.h"

typedef struct EventNode {
  void* handle;        /* event signalled when the node fires: the caller's or ownEvent */
  Time64 expiry;       /* absolute expiry in clocks; global when isGlobal is nonzero */
  void* callback;      /* a QuvaneEventCallback for the event source, or null */
  void* callbackArg;
  uint32_t fired;      /* set by the event source before it signals handle */
  uint32_t isGlobal;
  struct EventNode* next;
  struct EventNode* prev;  /* null when unlinked or head; QUVANE_NODE_DETACHED when detached */
  void* ownEvent;      /* the node's own event, made with the node by the event source */
  uint32_t autoRelease; /* 1: the event source gives the node back after firing it */
  uint8_t globalWait;   /* 1: queued by the global clock wait */
} EventNode;

/* A node's callback. The library's own event source calls it as
   callback(callbackArg) on the source's thread at the node's expiry, after it
   set fired and signalled handle, outside the queue's lock: it may give back
   or relink nodes, but must not block in an event-mode wait (only the source
   thread fires nodes) and should return quickly (other expiries wait for it). */
typedef void (*QuvaneEventCallback)(void* callbackArg);

/* prev value of a node that the event source detached: quvane leaves it alone. */
#define QUVANE_NODE_DETACHED ((struct EventNode*)(uintptr_t)0xFFFFFFFFu)

#endif
