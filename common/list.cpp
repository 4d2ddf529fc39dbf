// The ring list.
#include "common/list.h"

namespace {

void Lock(HSEM sem)
{
    if (sem != nullptr)
        DosSemRequest(sem, SEM_INDEFINITE_WAIT);
}

void Unlock(HSEM sem)
{
    if (sem != nullptr)
        DosSemClear(sem);
}

}  // namespace

ListEntry* AddList(ListEntry** List, ListEntry* Entry, HSEM ListSem, ListInit InitEntry)
{
    Lock(ListSem);
    ListEntry* head = *List;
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
    Unlock(ListSem);
    return Entry;
}

ListEntry* DelList(ListEntry** List, ListEntry* Entry, HSEM ListSem)
{
    if (Entry == nullptr || List == nullptr || *List == nullptr)
        return nullptr;
    Lock(ListSem);
    if (*List == Entry)
        *List = Entry->Next;
    Entry->Prev->Next = Entry->Next;
    Entry->Next->Prev = Entry->Prev;
    if (*List == Entry)
        *List = nullptr;
    Unlock(ListSem);
    Entry->Next = nullptr;
    Entry->Prev = nullptr;
    return Entry;
}

ListEntry* SearchList(ListEntry* List, void* Mdata, HSEM ListSem, ListMatch Match)
{
    if (List == nullptr)
        return nullptr;
    Lock(ListSem);
    ListEntry* node = List;
    do {
        if (Match == nullptr || Match(node, Mdata) != 0) {
            Unlock(ListSem);
            return node;
        }
        node = node->Next;
    } while (node != nullptr && node != List);
    Unlock(ListSem);
    return nullptr;
}

int16_t ListLen(ListEntry* List, HSEM ListSem)
{
    if (List == nullptr)
        return 0;
    Lock(ListSem);
    int16_t count = 0;
    ListEntry* node = List;
    do {
        ++count;
        node = node->Next;
    } while (node != nullptr && node != List);
    Unlock(ListSem);
    return count;
}
