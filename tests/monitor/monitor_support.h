// Helpers of the monitor tests: crafted monitor packets, the bytes a job holds, and the jobs of
// the two lists.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "monitor/jobs.h"

namespace monitortest {

// A packet: flag word (low byte first), identity byte, an unused byte, then `body`.
inline std::vector<uint8_t> Packet(uint16_t flags, uint8_t ident, const std::string& body = "")
{
    std::vector<uint8_t> packet {static_cast<uint8_t>(flags & 0xFF), static_cast<uint8_t>(flags >> 8), ident, 0};
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

// The bytes of the job's chain, oldest block first.
inline std::string ChainBytes(const KestQueueEntry& job)
{
    std::string bytes;
    if (job.List == nullptr)
        return bytes;
    for (ListEntry* block = job.List->Next;; block = block->Next) {
        size_t used = block == job.List ? job.Index : job.BlockSize;
        bytes.append(static_cast<const char*>(block->Data), used);
        if (block == job.List)
            return bytes;
    }
}

// The jobs of `list`, oldest first.
inline std::vector<KestQueueEntry*> Jobs(ListEntry* list)
{
    std::vector<KestQueueEntry*> jobs;
    if (list == nullptr)
        return jobs;
    for (ListEntry* entry = list->Next;; entry = entry->Next) {
        jobs.push_back(JobOf(entry));
        if (entry == list)
            return jobs;
    }
}

// Frees every job of both lists.
inline void ClearLists()
{
    for (ListEntry** list : {&Pending, &Printing}) {
        while (*list != nullptr) {
            ListEntry* entry = *list;
            DelList(list, entry, nullptr);
            FreeKestMemoryChain(entry);
        }
    }
}

// A job made as the capture makes it, not in any list; free it with FreeKestMemoryChain.
inline ListEntry* LooseJob()
{
    ListEntry* node = NewJobNode();
    InitListEntry(node);
    return node;
}

}  // namespace monitortest
