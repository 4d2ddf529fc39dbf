// The ring list shared by the server's block chains and the monitor's job lists: a circular,
// doubly linked ring of nodes carrying an untyped payload. The head is the newest node added;
// the head's Next is the oldest. Each operation can serialise itself on the caller's RAM
// semaphore (null: no locking). The module never allocates or frees anything.
#pragma once
#include <cstdint>

#include "platform/kernel.h"

struct ListEntry {
    void* Data = nullptr;
    ListEntry* Next = nullptr;
    ListEntry* Prev = nullptr;
};

using ListInit = void (*)(ListEntry* entry);
using ListMatch = int16_t (*)(ListEntry* entry, void* mdata);

// Links `Entry` in after the head and makes it the head; calls `InitEntry` (if any) with it
// while the lock is held. Returns `Entry`.
ListEntry* AddList(ListEntry** List, ListEntry* Entry, HSEM ListSem, ListInit InitEntry);
// Unlinks `Entry` (the head moves on to its Next when it was the head; the list empties when
// it was the only node) and clears its links. Returns `Entry`, or null when `Entry` is null or
// the list empty.
ListEntry* DelList(ListEntry** List, ListEntry* Entry, HSEM ListSem);
// The first node from the head along Next for which `Match` (null: any) returns non-zero, or
// null.
ListEntry* SearchList(ListEntry* List, void* Mdata, HSEM ListSem, ListMatch Match);
// The number of nodes in the ring.
int16_t ListLen(ListEntry* List, HSEM ListSem);
