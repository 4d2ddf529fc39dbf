// The record of one received job and the chains of 1024-octet blocks that hold its files in
// memory. A chain is a ring of ListEntry nodes, the newest block at the head; following Next
// from the head's Next (the oldest) visits the blocks in the order the octets arrived. Every
// block but the newest is full; the newest holds Index octets.
#pragma once
#include <cstdint>

#include "common/list.h"

constexpr uint16_t kJobBlockSize = 1024;

// Flags of a job.
constexpr uint16_t kLiteralFlag = 0x02;  // the data is written without text translation
constexpr uint16_t kControlFlag = 0x08;  // the control file is printed before the data
constexpr uint16_t kBannerFlag = 0x10;   // a banner is printed first

struct _PRJINFO3;  // the spooler's job record; not used by the server

// One received file.
struct FileQueueEntry {
    char Name[32];       // file name from the subcommand line (data file: also the control file's)
    uint64_t Size;       // octet count announced by the latest subcommand for this file
    uint16_t BlockSize;  // capacity of each block of the chain
    uint16_t Index;      // octets used in the newest block
    uint16_t Flags;      // not used by the server
    _PRJINFO3* JobInfo;  // not used by the server
    ListEntry* List;     // the block chain: its newest block, or null while nothing arrived
};

// The banner texts from the control file.
struct JobBanner {
    char User[32];
    char Class[32];
    char JobName[100];
};

// One job.
struct JobQueueEntry {
    FileQueueEntry DataFile;     // all data files of the job, back to back
    FileQueueEntry ControlFile;  // all control files of the job, back to back
    uint16_t Flags;
    char Host[32];
    char User[32];       // from the control file; for a removal, the requesting agent
    char FileName[132];
    JobBanner Banner;
    char Queue[32];      // output name of a print job; queue of a status or removal request
};

// A new, zeroed job whose chains use `BlockSize` blocks, its Flags from cflag and bflag.
// Returns it (never null: running out of memory ends the process).
JobQueueEntry* AllocateJob(uint16_t BlockSize);
// Releases the job with both chains and sets `*Job` to null.
void FreeJob(JobQueueEntry** Job);
// Appends `count` octets at `data` to the chain of `Entry`.
void copydata(FileQueueEntry* Entry, const char* data, uint16_t count);
// Gives a new chain node its block.
void InitDataListEntry(ListEntry* Entry);
// Releases every node and block of the chain whose head is `Entry` (null: nothing).
void FreeMemoryChain(ListEntry* Entry);

// The octets held in the chain of `Entry` (whatever the announced sizes were).
uint64_t ChainLength(const FileQueueEntry& Entry);
// Calls `write(block, count)` for each block of the chain of `Entry`, oldest first, until it
// returns false. Returns true when every block was written.
template <typename Writer>
bool WriteChain(const FileQueueEntry& Entry, Writer write)
{
    if (Entry.List == nullptr)
        return true;
    for (ListEntry* node = Entry.List->Next;; node = node->Next) {
        uint16_t count = node == Entry.List ? Entry.Index : Entry.BlockSize;
        if (!write(static_cast<const char*>(node->Data), count))
            return false;
        if (node == Entry.List)
            return true;
    }
}
