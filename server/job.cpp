// Job records and block chains.
#include "server/job.h"

#include <cstring>

#include "server/memory.h"
#include "server/settings.h"

JobQueueEntry* AllocateJob(uint16_t BlockSize)
{
    auto* job = static_cast<JobQueueEntry*>(MyMalloc(sizeof(JobQueueEntry)));
    std::memset(job, 0, sizeof *job);
    job->DataFile.BlockSize = BlockSize;
    job->ControlFile.BlockSize = BlockSize;
    job->Flags = static_cast<uint16_t>((cflag ? kControlFlag : 0) | (bflag ? kBannerFlag : 0));
    return job;
}

void FreeJob(JobQueueEntry** Job)
{
    if (*Job == nullptr)
        return;
    FreeMemoryChain((*Job)->DataFile.List);
    FreeMemoryChain((*Job)->ControlFile.List);
    MyFree(*Job);
    *Job = nullptr;
}

void InitDataListEntry(ListEntry* Entry)
{
    Entry->Data = MyMalloc(kJobBlockSize);
}

void FreeMemoryChain(ListEntry* Entry)
{
    ListEntry* head = Entry;
    while (ListEntry* node = SearchList(head, nullptr, nullptr, nullptr)) {
        DelList(&head, node, nullptr);
        MyFree(node->Data);
        MyFree(node);
    }
}

void copydata(FileQueueEntry* Entry, const char* data, uint16_t count)
{
    while (count > 0) {
        uint16_t amount = count;
        if (Entry->Index + count > Entry->BlockSize)
            amount = static_cast<uint16_t>(Entry->BlockSize - Entry->Index);
        if (amount == 0 || Entry->List == nullptr) {
            Entry->Index = 0;
            auto* node = static_cast<ListEntry*>(MyMalloc(sizeof(ListEntry)));
            *node = ListEntry {};
            AddList(&Entry->List, node, nullptr, InitDataListEntry);
            amount = count < Entry->BlockSize ? count : Entry->BlockSize;
        }
        std::memcpy(static_cast<char*>(Entry->List->Data) + Entry->Index, data, amount);
        Entry->Index = static_cast<uint16_t>(Entry->Index + amount);
        count = static_cast<uint16_t>(count - amount);
        data += amount;
    }
}

uint64_t ChainLength(const FileQueueEntry& Entry)
{
    uint64_t length = 0;
    WriteChain(Entry, [&length](const char*, uint16_t count) {
        length += count;
        return true;
    });
    return length;
}
