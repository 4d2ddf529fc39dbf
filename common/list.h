// The ring list: a circular, doubly linked ring of nodes, each carrying a payload of the type
// the ring is made for. The head is the newest node added; the head's Next is the oldest. Each
// operation can serialise itself on the caller's RAM semaphore (null: no locking). The module
// never allocates or frees anything: the owner of a ring owns its nodes.
#pragma once
#include <cstdint>
#include <type_traits>

#include "platform/kernel.h"

template <typename Payload>
struct ListNode {
    Payload Data {};
    ListNode* Next = nullptr;
    ListNode* Prev = nullptr;
};

// The ring of untyped payloads.
using ListEntry = ListNode<void*>;
using ListInit = void (*)(ListEntry* entry);
using ListMatch = int16_t (*)(ListEntry* entry, void* mdata);

// Takes and releases the ring's semaphore, when there is one.
void LockList(HSEM sem);
void UnlockList(HSEM sem);

// Links `Entry` in after the head and makes it the head; calls `InitEntry` (if any) with it
// while the lock is held. Returns `Entry`.
template <typename Node>
Node* AddList(Node** List, Node* Entry, HSEM ListSem, std::type_identity_t<void (*)(Node*)> InitEntry)
{
    LockList(ListSem);
    Node* head = *List;
    if (head != nullptr) {
        Entry->Next = head->Next;
        Entry->Prev = head;
        head->Next = Entry;
    } else {
        Entry->Next = Entry;
        Entry->Prev = Entry;
    }
    Entry->Next->Prev = Entry;
    *List = Entry;
    if (InitEntry != nullptr)
        InitEntry(Entry);
    UnlockList(ListSem);
    return Entry;
}

// Unlinks `Entry` (the head moves on to its Next when it was the head; the list empties when
// it was the only node) and clears its links. Returns `Entry`, or null when `Entry` is null or
// the list empty.
template <typename Node>
Node* DelList(Node** List, Node* Entry, HSEM ListSem)
{
    if (Entry == nullptr || List == nullptr || *List == nullptr)
        return nullptr;
    LockList(ListSem);
    if (*List == Entry)
        *List = Entry->Next;
    Entry->Prev->Next = Entry->Next;
    Entry->Next->Prev = Entry->Prev;
    if (*List == Entry)
        *List = nullptr;
    UnlockList(ListSem);
    Entry->Next = nullptr;
    Entry->Prev = nullptr;
    return Entry;
}

// The first node from the head along Next for which `Match` (null: any) returns non-zero, or
// null.
template <typename Node>
Node* SearchList(Node* List, void* Mdata, HSEM ListSem, std::type_identity_t<int16_t (*)(Node*, void*)> Match)
{
    if (List == nullptr)
        return nullptr;
    LockList(ListSem);
    Node* node = List;
    do {
        if (Match == nullptr || Match(node, Mdata) != 0) {
            UnlockList(ListSem);
            return node;
        }
        node = node->Next;
    } while (node != nullptr && node != List);
    UnlockList(ListSem);
    return nullptr;
}

// The number of nodes in the ring.
template <typename Node>
int16_t ListLen(Node* List, HSEM ListSem)
{
    if (List == nullptr)
        return 0;
    LockList(ListSem);
    int16_t count = 0;
    Node* node = List;
    do {
        ++count;
        node = node->Next;
    } while (node != nullptr && node != List);
    UnlockList(ListSem);
    return count;
}

// The operations on the untyped ring by its own node type, so that a null node or list needs
// no cast.
inline ListEntry* AddList(ListEntry** List, ListEntry* Entry, HSEM ListSem, ListInit InitEntry)
{
    return AddList<ListEntry>(List, Entry, ListSem, InitEntry);
}
inline ListEntry* DelList(ListEntry** List, ListEntry* Entry, HSEM ListSem)
{
    return DelList<ListEntry>(List, Entry, ListSem);
}
inline ListEntry* SearchList(ListEntry* List, void* Mdata, HSEM ListSem, ListMatch Match)
{
    return SearchList<ListEntry>(List, Mdata, ListSem, Match);
}
inline int16_t ListLen(ListEntry* List, HSEM ListSem)
{
    return ListLen<ListEntry>(List, ListSem);
}
