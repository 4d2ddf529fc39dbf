// Captured jobs and their block chains.
#include "monitor/jobs.h"

#include <cstring>

#include "submit/settings.h"

const char CRLF[3] = "\r\n";

namespace {
constexpr char kNoName[] = "(null)";
}  // namespace

ListEntry* Pending = nullptr;
ListEntry* Printing = nullptr;
HSEM PendingSem = new RamSemaphore;  // lives as long as the process, threads included
HSEM PrintingSem = new RamSemaphore;  // lives as long as the process, threads included

void InitListEntry(ListEntry* Entry)
{
    auto* job = new KestQueueEntry;
    job->Retries = retries;
    Entry->Data = job;
}

void InitDataList(ListEntry* Entry)
{
    Entry->Data = new uint8_t[kBlockSize];
}

int16_t MatchIdent(ListEntry* Entry, void* Mdata)
{
    return JobOf(Entry)->Ident == *static_cast<const uint8_t*>(Mdata);
}

KestListEntry* NewJobNode()
{
    return new KestListEntry;
}

void copydata(KestQueueEntry* Entry, const uint8_t* data, uint16_t count)
{
    Entry->Size.fetch_add(count, std::memory_order_relaxed);
    while (count != 0) {
        uint16_t room = Entry->Index + count > Entry->BlockSize
                            ? static_cast<uint16_t>(Entry->BlockSize - Entry->Index)
                            : count;
        if (room == 0 || Entry->List == nullptr) {
            Entry->Index = 0;
            AddList(&Entry->List, new ListEntry, nullptr, InitDataList);
            room = count < Entry->BlockSize ? count : Entry->BlockSize;
        }
        std::memcpy(static_cast<uint8_t*>(Entry->List->Data) + Entry->Index, data, room);
        Entry->Index = static_cast<uint16_t>(Entry->Index + room);
        data += room;
        count = static_cast<uint16_t>(count - room);
    }
}

void TextCopyData(KestQueueEntry* Entry, const uint8_t* data, uint16_t count)
{
    if (count == 0)
        return;
    // A CR stored last and an LF arriving first make one LF.
    if (data[0] == '\n' && Entry->List != nullptr && Entry->Index != 0) {
        uint8_t* last = static_cast<uint8_t*>(Entry->List->Data) + Entry->Index - 1;
        if (*last == '\r') {
            *last = '\n';
            ++data;
            --count;
        }
    }
    while (count != 0) {
        const uint8_t* end = data + count;
        const uint8_t* cr = data;
        while ((cr = static_cast<const uint8_t*>(std::memchr(cr, '\r', static_cast<size_t>(end - cr)))) != nullptr &&
               cr + 1 < end && cr[1] != '\n')
            ++cr;
        if (cr == nullptr || cr + 1 >= end) {
            copydata(Entry, data, count);
            return;
        }
        // Store what comes before the CR; the LF begins the next piece.
        auto before = static_cast<uint16_t>(cr - data);
        copydata(Entry, data, before);
        data = cr + 1;
        count = static_cast<uint16_t>(count - before - 1);
    }
}

uint64_t MemoryChainSize(const KestQueueEntry* Entry)
{
    if (Entry->List == nullptr)
        return 0;
    uint64_t size = Entry->Index;
    for (const ListEntry* block = Entry->List->Next; block != Entry->List; block = block->Next)
        size += Entry->BlockSize;
    return size;
}

bool SetJobName(KestQueueEntry* Entry, const char* name)
{
    if (name == nullptr || *name == '\0' || Entry->JobName.load() != nullptr)
        return false;
    size_t len = std::strlen(name);
    char* copy = new char[len + 1];
    std::memcpy(copy, name, len + 1);
    Entry->JobName.store(copy, std::memory_order_release);
    return true;
}

const char* ShownName(const KestQueueEntry* Entry)
{
    const char* name = Entry->JobName.load(std::memory_order_acquire);
    return name != nullptr ? name : kNoName;
}

void FreeKestMemoryChain(ListEntry* Entry)
{
    KestQueueEntry* job = JobOf(Entry);
    while (job->List != nullptr) {
        ListEntry* block = SearchList(job->List, nullptr, nullptr, nullptr);
        DelList(&job->List, block, nullptr);
        delete[] static_cast<uint8_t*>(block->Data);
        delete block;
    }
    delete[] job->JobName.load();
    delete job;
    delete static_cast<KestListEntry*>(Entry);
}
