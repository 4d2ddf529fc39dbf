// Captured jobs: the job record, the node by which a job sits in one of the two job lists,
// the chain of 1024-byte blocks that holds its bytes, and the operations that make a job,
// append bytes to it (unchanged or with CR LF turned into LF), find it by its identity byte
// and release it.
//
// Pending holds the jobs still being captured, Printing the finished jobs waiting to be sent
// (newest at the head, oldest at the head's Next). The fields that both threads touch (the
// sizes, the attempt count, the last error and the name) are atomics: the capture thread
// writes a job's size while the status screen may read it on the forwarding thread, and the
// forwarding thread writes what it sent while the capture thread may draw the screen.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/list.h"
#include "platform/kernel.h"

constexpr uint16_t kBlockSize = 1024;
extern const char CRLF[3];

struct KestQueueEntry {
    uint16_t Ident = 0;          // identity byte of the job's packets
    uint16_t BlockSize = kBlockSize;
    std::atomic<uint64_t> Size {0};         // bytes stored, after text conversion
    std::atomic<uint64_t> SizePrinted {0};  // bytes sent by the current or last attempt
    uint16_t Index = 0;          // bytes used in the newest block; 0 while there is none
    uint16_t Flags = 1;
    std::atomic<uint16_t> Retries {0};      // sending attempts still allowed
    std::atomic<uint16_t> Error {0};        // error index of the last attempt, high byte
    std::atomic<char*> JobName {nullptr};   // owned; null while the job has no name
    ListEntry* List = nullptr;   // the newest block of the chain; null while nothing is stored
};

// A job's node in Pending or Printing; Data points to the job.
struct KestListEntry : ListEntry {
    KestQueueEntry* Lqe() const { return static_cast<KestQueueEntry*>(Data); }
};

extern ListEntry* Pending;
extern ListEntry* Printing;
extern HSEM PendingSem;
extern HSEM PrintingSem;

// The job of a node of Pending or Printing.
inline KestQueueEntry* JobOf(ListEntry* entry)
{
    return static_cast<KestListEntry*>(entry)->Lqe();
}

// AddList initialiser of a new job node: makes its empty job, with `retries` attempts.
void InitListEntry(ListEntry* Entry);
// AddList initialiser of a new block node: gives it a block of BlockSize bytes.
void InitDataList(ListEntry* Entry);
// SearchList predicate: non-zero when the job of `Entry` has the identity byte at `Mdata`.
int16_t MatchIdent(ListEntry* Entry, void* Mdata);

// Appends `count` bytes unchanged.
void copydata(KestQueueEntry* Entry, const uint8_t* data, uint16_t count);
// Appends `count` bytes with every CR LF turned into LF, also a pair split between this call
// and the last one.
void TextCopyData(KestQueueEntry* Entry, const uint8_t* data, uint16_t count);
// The bytes the chain holds: BlockSize for each block but the newest, plus Index.
uint64_t MemoryChainSize(const KestQueueEntry* Entry);

// Makes a new job (node and record) for a job list. Returns its node, not yet in a list.
KestListEntry* NewJobNode();
// Names the job with a copy of `name` when it has no name yet. Returns true when it did.
bool SetJobName(KestQueueEntry* Entry, const char* name);
// The job's name for the screen and the control file: "(null)" while it has none.
const char* ShownName(const KestQueueEntry* Entry);
// Releases a job, taken out of its list already: its blocks, its name, its record, its node.
void FreeKestMemoryChain(ListEntry* Entry);
